// The sizes of the converter's buffers and of its window path, all derived
// from the scan kernel's chunk width, with a check of every inequality the
// window path relies on. Tests size their outlines around them.
#pragma once

#include <cstddef>

#include "line_rules.hpp"
#include "scan.hpp"

namespace qvxfer::sizes {

// Sizes, all derived from the scan kernel's chunk width:
// - The window path converts a line whose CR lies within line_window bytes
//   of its start, found by two 64-byte scans. It reads one chunk at the
//   line's start for the leading LFs and spaces, which must end inside it
//   (lead < width), and copies line_window bytes from the text's start, so
//   it reads up to input_reach bytes from the line's start; it takes a line
//   only when that many bytes of data are in the buffer.
// - It stores a whole break, a whole prefix and a whole window into each
//   output, at most output_reach bytes, and takes a line only when each has
//   that much room. The spill area past a block is at least that large, so
//   after a drain it always has.
// - The general path copies a chunk at a time and may read and write up to
//   width - 1 bytes past its span: every buffer has `slack` bytes more.
inline constexpr std::size_t line_window = 128;
inline constexpr std::size_t input_reach = line_window + scan::width;
inline constexpr std::size_t output_reach = rules::longest_break + sizeof(rules::short_prefix) + line_window;
inline constexpr std::size_t spill = 512;
inline constexpr std::size_t slack = scan::width;

static_assert(line_window == 2 * 64, "the window is scanned as two 64-byte halves");
static_assert(line_window % scan::width == 0, "the window is copied in whole chunks");
static_assert(sizeof(rules::line_break) <= rules::longest_break + sizeof(rules::short_prefix),
              "a whole break, stored before the prefix, stays within the output reach");
static_assert(1 + sizeof(rules::short_prefix) + line_window <= output_reach,
              "the echo's newline, prefix and window stay within the output reach");
static_assert(output_reach <= spill, "a drained buffer has room for a window line");
static_assert(slack >= scan::width - 1, "a chunk may overrun a span by width - 1 bytes");

}  // namespace qvxfer::sizes
