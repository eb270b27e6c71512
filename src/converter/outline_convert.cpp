// The converter's frame around its conversion paths: its buffers, the
// level-0 marker and the final break, and the flush; the paths themselves
// are built once per scan kernel (conversion_paths.hpp).
#include "outline_convert.hpp"

#include "buffer_sizes.hpp"

namespace qvxfer {

outline_converter::outline_converter(byte_reader& in, byte_writer& out, echo_sink echo, std::size_t block_size,
                                     const kernel_paths& kernel, bool read_ahead)
    : kernel_(kernel),
      in_(in, block_size, sizes::slack, read_ahead),
      out_(out, block_size, sizes::spill, sizes::slack),
      echo_(echo.writer(), block_size, sizes::spill, sizes::slack) {}

int outline_converter::convert_outline() { return finish_part(convert_part(rules::line_state()), true); }

int outline_converter::convert_part(rules::line_state start) {
  in_.restart();
  in_next_ = in_end_ = nullptr;
  lines_ = start;
  // Only the outline's start has no line open.
  if (!start.line_open()) {
    if (!out_.put(rules::level0_marker)) return -1;
    static_cast<void>(echo_.put(rules::level0_echo));
  }
  return kernel_.convert_lines(*this);
}

int outline_converter::finish_part(int result, bool last) {
  if (last && result == 0 && !out_.put(rules::line_break_text(false))) result = -1;
  // Even after a read failure the bytes converted so far belong in the file;
  // after a write failure the block writer refuses to write anything more.
  if (!out_.flush()) result = -1;
  static_cast<void>(echo_.flush());
  return result;
}

}  // namespace qvxfer
