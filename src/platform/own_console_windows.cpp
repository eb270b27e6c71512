// Windows: the console that Explorer makes for the tool alone, which closes
// with it (own_console.hpp).
#include <windows.h>

#include <array>

#include "own_console.hpp"

namespace qvxfer::platform {

namespace {

bool is_console(DWORD which) {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(which), &mode) != 0;
}

}  // namespace

console_facts examine_console() noexcept {
  console_facts facts;
  // Two places are enough to tell one process from more; the call answers
  // with the count even when the list does not fit.
  std::array<DWORD, 2> ids{};
  facts.processes = GetConsoleProcessList(ids.data(), static_cast<DWORD>(ids.size()));
  facts.reads_keys = is_console(STD_INPUT_HANDLE);
  facts.shows_output = is_console(STD_OUTPUT_HANDLE);
  return facts;
}

void wait_for_enter() noexcept {
  const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  // Keys pressed while the tool ran (an impatient Enter) are no answer to
  // a question not yet asked.
  FlushConsoleInputBuffer(input);
  std::array<wchar_t, 64> typed{};
  DWORD count = 0;
  // In the console's line mode a read returns with the line once Enter is
  // pressed, its CR LF at the end; Ctrl-C or a closed console fails it.
  while (ReadConsoleW(input, typed.data(), static_cast<DWORD>(typed.size()), &count, nullptr) && count > 0) {
    for (DWORD i = 0; i < count; ++i) {
      if (typed[i] == L'\r' || typed[i] == L'\n') return;
    }
  }
}

}  // namespace qvxfer::platform
