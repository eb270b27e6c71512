// The one comparison of the converter with the byte-at-a-time reference,
// shared by the generated-outline tests and the fuzzer: convert an input
// read in given chunks, at a given pace, with a given block size and
// kernel, and say what differs.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "outline_convert.hpp"
#include "convert_in_parts.hpp"
#include "reference_convert.hpp"
#include "test_streams.hpp"

namespace qvxfer::testing {

// How the converter is run: on its own thread (reading ahead on a helper
// when `pace` is prompt), or in parts on two threads (convert_in_parts).
enum class route { one_thread, in_parts };

// Returns an empty string when the converter's result, output and echo
// equal `expected`, the reference's for `input`, and, on one thread, every
// output write but the last is whole blocks (so that a file is written at
// aligned offsets); otherwise a line that says what differs. In parts the
// input is read as a regular file is, and the writes are the parts'.
inline std::string difference_from_reference(std::string_view input, const reference::result& expected,
                                             std::size_t block_size, const std::vector<std::size_t>& chunks,
                                             const kernel_paths& kernel, pace how = pace::on_demand,
                                             route by = route::one_thread) {
  memory_reader in(input, chunks, std::string_view::npos, by == route::in_parts ? pace::prompt : how);
  string_writer out;
  string_writer echo;
  const int result = by == route::in_parts
                         ? convert_in_parts(in, out, echo_sink(echo), block_size, kernel)
                         : outline_converter(in, out, echo_sink(echo), block_size, kernel, how == pace::prompt)
                               .convert_outline();
  auto first_difference = [](const std::string& a, const std::string& b) {
    return std::to_string(std::mismatch(a.begin(), a.end(), b.begin(), b.end()).first - a.begin());
  };
  const std::string kernel_name(kernel.name);
  if (result != 0) return kernel_name + ": result " + std::to_string(result);
  if (out.text != expected.output) {
    return kernel_name + ": output differs at byte " + first_difference(out.text, expected.output);
  }
  if (echo.text != expected.echo) {
    return kernel_name + ": echo differs at byte " + first_difference(echo.text, expected.echo);
  }
  for (std::size_t i = 0; by == route::one_thread && i + 1 < out.write_sizes.size(); ++i) {
    if (out.write_sizes[i] % block_size != 0) {
      return kernel_name + ": output write " + std::to_string(i) + " of " + std::to_string(out.write_sizes[i]) +
             " bytes";
    }
  }
  return {};
}

// The same, converting `input` with the reference first.
inline std::string difference_from_reference(std::string_view input, std::size_t block_size,
                                             const std::vector<std::size_t>& chunks,
                                             const kernel_paths& kernel, pace how = pace::on_demand,
                                             route by = route::one_thread) {
  return difference_from_reference(input, reference::convert(input), block_size, chunks, kernel, how, by);
}

}  // namespace qvxfer::testing
