// Fuzz target: converts the fuzzer's bytes with the input split into chunks
// and buffered in blocks that the fuzzer chooses, with every scan kernel
// this processor runs, and checks the results against the byte-at-a-time
// reference and the format's invariants. Built
// with libFuzzer (QVXFER_FUZZ), or with replay_main.cpp to replay the
// corpus in the ordinary test run.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "outline_convert.hpp"
#include "reference_check.hpp"

namespace {

void check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "convert_fuzz: %s\n", what);
  std::abort();
}

// No output line may carry more than one TAB marker, and a TAB marker sits
// only right before a break. Checked where the input has no TAB of its own.
bool tab_markers_only_before_breaks(std::string_view output) {
  std::size_t line_start = 0;
  for (std::size_t end; (end = output.find("\r\n", line_start)) != std::string_view::npos;
       line_start = end + 2) {
    std::string_view line = output.substr(line_start, end - line_start);
    std::size_t tab = line.find('\t');
    if (tab != std::string_view::npos && tab + 1 != line.size()) return false;
  }
  return true;
}

// Byte 0 chooses how the input is handed over: its top two bits the kind,
// its low six a size. Reads of a few bytes drive the general path through
// every boundary; reads of a block, or of a few hundred bytes, let whole
// lines take the window path and its hand-over to the general one.
std::vector<std::size_t> chunking(std::uint8_t choice) {
  const std::size_t low = choice & 63u;
  switch (choice >> 6) {
    case 0: return {};                                              // whole blocks
    case 1: return {low % 4 + 1, low / 4 % 4 + 1, low / 16 + 1};    // 1 to 4 bytes
    case 2: return {100 + low * 8};                                 // 100 to 604 bytes
    default: return {150 + low * 16, low % 8 + 1};                  // large and small
  }
}

// Byte 1 chooses the block size: tiny blocks, blocks of a few lines, or
// the tool's own.
std::size_t block_size(std::uint8_t choice) {
  if (choice < 64) return choice % 16 + 1u;
  if (choice < 255) return 136 + (choice - 64u) * 24;
  return qvxfer::sizes::default_block;
}

// With blocks of a few lines or more, the lowest bit of byte 0 has the input
// read ahead, on a helper thread (with tiny blocks the hand-overs, one per
// block, would take most of the fuzzer's time).
qvxfer::testing::pace pace(std::uint8_t chunk_choice, std::uint8_t block_choice) {
  const bool ahead = block_choice >= 64 && (chunk_choice & 1) != 0;
  return ahead ? qvxfer::testing::pace::prompt : qvxfer::testing::pace::on_demand;
}

// With blocks of a few lines, bit 1 of byte 0 has the input converted in
// parts on two threads, as a file into a file is, each part a few lines
// (with tiny blocks nearly every line would be a part, and the hand-overs
// would take most of the fuzzer's time; the generated-outline tests take
// those).
qvxfer::testing::route route(std::uint8_t chunk_choice, std::uint8_t block_choice) {
  const bool parts = block_choice >= 64 && block_choice < 255 && (chunk_choice & 2) != 0;
  return parts ? qvxfer::testing::route::in_parts : qvxfer::testing::route::one_thread;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data + 2), size - 2);
  const qvxfer::reference::result expected = qvxfer::reference::convert(input);
  static const std::vector<const qvxfer::kernel_paths*> kernels = qvxfer::supported_kernels();
  for (const qvxfer::kernel_paths* kernel : kernels) {
    const std::string difference = qvxfer::testing::difference_from_reference(
        input, expected, block_size(data[1]), chunking(data[0]), *kernel, pace(data[0], data[1]),
        route(data[0], data[1]));
    check(difference.empty(), difference.c_str());
  }

  // The converter's output equals the reference's now; check the format on it.
  const std::string& output = expected.output;
  check(output.starts_with(".Head 0 ") && output.ends_with("\r\n"), "marker or final break missing");
  if (input.find('\t') == std::string_view::npos) {
    check(tab_markers_only_before_breaks(output), "a TAB marker inside a line");
  }
  return 0;
}
