// Windows only, run under Wine by windows_test.sh: the same-file check's two
// identities must each tell the same file, opened under two spellings of a
// name in any script, from a different file. Prints which identities the
// volume provides; exits 1 on the first wrong answer.
#include <windows.h>

#include <cstdio>
#include <string>

#include "windows_file_id.hpp"
#include "windows_text.hpp"

namespace {

using namespace qvxfer::platform::windows;

// Both share flags are needed because each handle asks for read and write access, and main holds
// two on one file at once. FILE_SHARE_DELETE is not given, so the handles must be closed before
// the file can be deleted. A failed open returns INVALID_HANDLE_VALUE.
HANDLE open_file(const std::wstring& name, DWORD disposition) {
  return CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                     disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// wchar_t is 16 bits on Windows, so the name's units can be read as the char16_t that to_wtf8
// takes.
std::string utf8(const std::wstring& name) {
  return to_wtf8({reinterpret_cast<const char16_t*>(name.data()), name.size()});
}

int failures = 0;

// Counts a failure and returns, so later checks still run; main turns the count into the exit
// code.
void expect(bool ok, const std::wstring& name, const char* what) {
  if (ok) return;
  std::printf("FAIL: %s: %s\n", utf8(name).c_str(), what);
  ++failures;
}

}  // namespace

int main() {
  const std::wstring names[] = {L"\u03A9mega.fil", L"\u0416\u0438\u0437\u043D\u044C.fil",
                                L"\u7B14\u8BB0.fil", L"\U0001F4DD notes.fil", L"name with spaces.fil"};
  const std::wstring other = L"other.fil";
  CloseHandle(open_file(other, CREATE_ALWAYS));
  // Stays open through the loop as the different file that each name is compared with.
  HANDLE c = open_file(other, OPEN_EXISTING);
  bool have_128 = false;
  for (const std::wstring& name : names) {
    CloseHandle(open_file(name, CREATE_ALWAYS));
    HANDLE a = open_file(name, OPEN_EXISTING);
    HANDLE b = open_file(L".\\" + name, OPEN_EXISTING);
    expect(a != INVALID_HANDLE_VALUE && b != INVALID_HANDLE_VALUE, name, "cannot be opened");

    const auto a64 = file_id_64(a), b64 = file_id_64(b), c64 = file_id_64(c);
    expect(a64 && b64 && c64, name, "no 64-bit file index");
    expect(a64 == b64, name, "64-bit index differs under two spellings");
    expect(a64 != c64, name, "64-bit index equals another file's");

    const auto a128 = file_id_128(a), b128 = file_id_128(b), c128 = file_id_128(c);
    have_128 = a128.has_value();
    // A volume without 128-bit IDs is no failure. Once a has one, b and c must too: an empty
    // optional differs from any value, so a missing c128 would pass the inequality below.
    if (a128) {
      expect(b128 && c128, name, "128-bit ID for one handle only");
      expect(a128 == b128, name, "128-bit ID differs under two spellings");
      expect(a128 != c128, name, "128-bit ID equals another file's");
    }
    expect(same_file(a, b), name, "not the same file under two spellings");
    expect(!same_file(a, c), name, "the same file as another");
    CloseHandle(a);
    CloseHandle(b);
    DeleteFileW(name.c_str());
  }
  CloseHandle(c);
  DeleteFileW(other.c_str());
  std::printf("file identities: 64-bit index checked; 128-bit ID %s\n",
              have_128 ? "checked" : "not provided by this volume");
  return failures == 0 ? 0 : 1;
}
