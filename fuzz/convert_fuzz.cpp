// libFuzzer target: converts the fuzzer's bytes with the input split into
// chunks chosen by the fuzzer and with a small block size, and checks the
// result against the byte-at-a-time reference model and the format's
// invariants.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "outline_convert.hpp"
#include "reference_convert.hpp"
#include "test_streams.hpp"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

// No output line may carry more than one TAB marker, and a TAB marker sits
// only right before a break. Checked where the input has no TAB of its own.
void check_tab_markers(std::string_view output) {
  std::size_t line_start = 0;
  for (std::size_t end; (end = output.find("\r\n", line_start)) != std::string_view::npos;
       line_start = end + 2) {
    std::string_view line = output.substr(line_start, end - line_start);
    std::size_t tab = line.find('\t');
    check(tab == std::string_view::npos || tab + 1 == line.size());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The first two bytes choose the chunking and the block size; the rest is
  // the outline.
  if (size < 2) return 0;
  std::vector<std::size_t> chunks;
  for (unsigned bits = data[0]; bits != 0; bits >>= 2) chunks.push_back((bits & 3) + 1);
  // Tiny blocks drive the general path through every boundary; blocks of
  // a few hundred bytes let whole lines take the in-buffer path as well.
  std::size_t block_size = data[1] < 128 ? data[1] % 16 + 1 : (data[1] - 127u) * 8;
  std::string_view input(reinterpret_cast<const char*>(data + 2), size - 2);

  qvxfer::testing::memory_reader in(input, chunks);
  qvxfer::testing::string_writer out;
  qvxfer::testing::string_writer echo;
  int result = qvxfer::outline_converter(in, out, qvxfer::echo_sink(echo), block_size).convert_outline();
  auto expected = qvxfer::reference::convert(input);

  check(result == 0);
  check(out.text == expected.output);
  check(echo.text == expected.echo);
  check(out.text.starts_with(".Head 0 "));
  check(out.text.ends_with("\r\n"));
  if (input.find('\t') == std::string_view::npos) check_tab_markers(out.text);
  return 0;
}
