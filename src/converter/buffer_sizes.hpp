// The sizes of the converter's buffers, of its batch and window paths and
// of the parts of a conversion in parts: the buffers' are fixed for every
// scan kernel, the paths' derive from the kernel's chunk width and the line
// rules' fixed-size pieces, the parts' from the block size, with a check of
// every inequality they rely on. Tests size their outlines around them.
#pragma once

#include <algorithm>
#include <cstddef>

#include "line_rules.hpp"

namespace qvxfer::sizes {

// - The batch path converts the lines that end within batch_span bytes of
//   the first one's start, found by one 64-byte scan for each of CR, LF and
//   space. It copies each line's text a chunk at a time, so it may read up
//   to width - 1 bytes past a CR: it takes a batch only when
//   batch_input_reach bytes of data are in the buffer.
// - For each of its lines (at most batch_span) it stores a whole opening
//   (break and prefix) and then the text, a chunk at a time; each line
//   advances the output by at most longest_opening bytes plus its text, and
//   the last store reaches at most an opening or a chunk further. A run of
//   CR LF lines converted eight bytes at a time advances less (a TAB for a
//   CR LF), and each store reaches 16 bytes, an opening's size, further.
//   batch_output_reach bounds the total.
// - The window path converts one line whose CR lies within line_window
//   bytes of its start, found by two 64-byte scans. It reads one chunk at
//   the line's start for the leading LFs and spaces, which must end inside
//   it, and copies line_window bytes from the text's start: it reads up to
//   window_input_reach bytes. It stores a whole opening and a whole window,
//   at most window_output_reach bytes.
// - The spill area past a block is at least as large as either output
//   reach, so after a drain each output has room for either path.
// - The general path copies a chunk at a time and may read and write up to
//   width - 1 bytes past its span: every buffer has `slack` bytes more.
// The converter's block: the most it reads at once, and the unit of its
// writes.
inline constexpr std::size_t default_block = 256 * 1024;

inline constexpr std::size_t batch_span = 64;
inline constexpr std::size_t line_window = 128;
inline constexpr std::size_t spill = 1024;
// As wide as a chunk may be (a kernel's match mask of a chunk fits in 64
// bits), so that one set of buffers serves every kernel in the tool.
inline constexpr std::size_t slack = 64;

static_assert(batch_span == 64, "a batch is scanned as one 64-bit mask per byte value");
static_assert(line_window == 2 * 64, "the window is scanned for CR as two 64-byte halves");
static_assert(sizeof(rules::line_opening) <= rules::longest_opening + line_window,
              "a whole opening fits the window's reach");
static_assert(sizeof(rules::line_opening) >= 16, "an eight-byte shuffle's 16-byte store stays in the batch's reach");

// The reaches of the batch and window paths for a kernel of chunk `width`.
template <std::size_t width>
struct path_reach {
  static constexpr std::size_t batch_input = batch_span + width;
  static constexpr std::size_t batch_output =
      batch_span * rules::longest_opening + batch_span + std::max(sizeof(rules::line_opening), width);
  static constexpr std::size_t window_input = line_window + width;
  static constexpr std::size_t window_output = rules::longest_opening + line_window;

  static_assert(line_window % width == 0, "the window is copied in whole chunks");
  static_assert(std::max(batch_output, window_output) <= spill, "a drained buffer has room for either path");
  static_assert(slack >= width - 1, "a chunk may overrun a span by width - 1 bytes");
};

// A batch that converts fewer lines than batch_worth_it costs more than the
// window path would; after one, the next lines (16 at first, up to 1024
// after many such batches) skip the batch path. Measured with bench/run.sh.
inline constexpr std::size_t batch_worth_it = 3;
inline constexpr std::size_t shortest_batch_pause = 16;
inline constexpr std::size_t longest_batch_pause = 1024;

// In parts: the most of a line that is carried from one part to the next;
// a longer line ends the cutting, and the part that meets it reads the rest
// itself.
constexpr std::size_t carry_limit(std::size_t block_size) { return block_size / 2; }
// How much of its block a part fills, carry included, leaving room for its
// output to grow a little within one block, so that it is usually written
// at once. Past the longest carry there is room to read at least a byte,
// for any block size.
constexpr std::size_t read_limit(std::size_t block_size) { return block_size - block_size / 4; }
static_assert(read_limit(1) > carry_limit(1) && read_limit(2) > carry_limit(2) && read_limit(4) > carry_limit(4));

}  // namespace qvxfer::sizes
