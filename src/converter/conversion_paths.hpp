// The conversion paths, declared for any scan kernel, and everything their
// definitions (conversion_paths.inl) use but scan.hpp. Each kernel's
// kernels/<name>/conversion.cpp includes this header, then the
// definitions; a kernel that needs an instruction set beyond the target's
// baseline includes the definitions inside a target region, so that only
// the templates built for that kernel carry its instructions.
// Whatever the definitions call that is not a template over the kernel
// must therefore be defined here or in a header included here (the
// converter's own inline steps are in outline_convert.hpp), outside any
// region, and built for every processor of the target.
#pragma once

// The standard headers of the definitions and of scan.hpp, so that none is
// first included inside a target region.
#include <algorithm>
#include <array>
#include <bit>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "block_writer.hpp"
#include "buffer_sizes.hpp"
#include "kernel_paths.hpp"
#include "line_rules.hpp"
#include "outline_convert.hpp"

namespace qvxfer {

// Every path works on spans of the input buffer rather than single bytes,
// and gives exactly the result of reading and writing one byte at a time:
// - the batch path converts every short line in the next 64 bytes from one
//   scan of them, so that a run of short lines costs a few dozen
//   instructions a line, and a run of CR LF text lines, with a kernel that
//   shuffles bytes, a few instructions for eight bytes;
// - the window path converts typical lines (up to 128 bytes), one after
//   another, without a branch on their bytes, by one scan of a fixed window
//   and fixed-size stores for each;
// - the general path takes every other line (the first, long ones, deep
//   indents, lines that meet a block's end), copying a chunk at a time while
//   it looks for the CR.
template <class Kernel>
struct conversion_paths {
  // kernel_paths::convert_lines for this kernel.
  [[nodiscard]] static int convert_lines(outline_converter& c);

  // This kernel's entry in the list of kernels.
  static constexpr kernel_paths entry = {Kernel::name, Kernel::width, Kernel::native, &Kernel::supported,
                                         &convert_lines};

 private:
  using line_end = outline_converter::line_end;
  using input_state = outline_converter::input_state;

  [[nodiscard]] static bool skip_spaces(outline_converter& c, unsigned long long& level);
  [[nodiscard]] static line_end copy_rest_of_line(outline_converter& c);
  [[nodiscard]] static std::size_t convert_lines_in_batch(outline_converter& c);
  [[nodiscard]] static std::size_t convert_lines_in_windows(outline_converter& c, std::size_t most);
  [[nodiscard]] static line_end convert_line_general(outline_converter& c);
  [[nodiscard]] static int convert_line_in_general(outline_converter& c);
};

namespace paths {

// The index of the lowest one bit of a mask, or 63 for an empty mask,
// without a branch: the baseline x86-64 bit count (bsf) gives nothing
// defined for an empty mask, so the count is taken of a mask that never is.
inline unsigned lowest_one_or_63(std::uint64_t mask) {
  return static_cast<unsigned>(std::countr_zero(mask | std::uint64_t{1} << 63));
}

// The number of one bits below the lowest zero bit of a mask that has a
// zero bit.
inline std::size_t ones_before(std::uint64_t mask) { return lowest_one_or_63(~mask); }

// The index of the lowest one bit of a mask, or 64 for an empty mask.
inline std::size_t first_one(std::uint64_t mask) { return lowest_one_or_63(mask) + (mask == 0); }

// Stores the opening (break and prefix, or newline and prefix) of a line
// that follows another, at fixed sizes, and advances both outputs past what
// counts of it.
inline void store_openings(bool marked, std::size_t level, char*& out, char*& echo) {
  const rules::openings& openings = rules::line_openings[level][marked];
  std::memcpy(out, openings.output.data(), sizeof(rules::line_opening));
  std::memcpy(echo, openings.echo.data(), sizeof(rules::line_opening));
  out += openings.output_size;
  echo += openings.echo_size;
}

// How a kernel's shuffle_8 turns eight bytes of a run of text lines with
// CR LF breaks into their output, a TAB (the fill, index 8) before each CR,
// and into their echo, without the CRs: one entry for each mask of the
// eight bytes' CRs (bit i for byte i).
struct eight_bytes {
  std::array<std::uint8_t, 16> output;
  std::array<std::uint8_t, 16> echo;
  std::size_t crs;  // CRs among the eight bytes
};

inline constexpr auto tab_before_cr = [] {
  std::array<eight_bytes, 256> table{};
  for (std::size_t mask = 0; mask < 256; ++mask) {
    eight_bytes& plan = table[mask];
    std::size_t output = 0;
    std::size_t echo = 0;
    for (std::uint8_t i = 0; i < 8; ++i) {
      if ((mask >> i & 1) != 0) {
        plan.output[output++] = 8;
        ++plan.crs;
      } else {
        plan.echo[echo++] = i;
      }
      plan.output[output++] = i;
    }
  }
  return table;
}();

// The leading LFs and spaces of a line, counted on the chunk at its start.
struct line_lead {
  std::size_t lfs;
  std::size_t level;
};

}  // namespace paths

}  // namespace qvxfer
