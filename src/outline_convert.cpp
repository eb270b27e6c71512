// The outline converter. It works on whole spans of the input buffer rather
// than single bytes: line ends are found with memchr and the bytes between
// them go to the output and the echo in one copy each. The observable result
// is exactly that of reading and writing one byte at a time.
#include "outline_convert.hpp"

#include <charconv>
#include <cstring>

namespace qvxfer {

namespace {

constexpr char cr = '\r';
constexpr char lf = '\n';
constexpr char space = ' ';

}  // namespace

outline_converter::block_writer::block_writer(byte_writer& sink, std::size_t size)
    : sink_(sink), buffer_(size) {}

void outline_converter::block_writer::append(std::string_view data) {
  std::memcpy(buffer_.data() + used_, data.data(), data.size());
  used_ += data.size();
}

bool outline_converter::block_writer::put_large(std::string_view data) {
  if (!flush()) return false;
  if (data.size() < buffer_.size()) {
    append(data);
    return true;
  }
  // Larger than a whole block: buffering it would only add a copy.
  if (!sink_.write(data)) failed_ = true;
  return !failed_;
}

bool outline_converter::block_writer::flush() {
  if (failed_) return false;
  if (used_ != 0 && !sink_.write({buffer_.data(), used_})) failed_ = true;
  used_ = 0;
  return !failed_;
}

outline_converter::outline_converter(byte_reader& in, byte_writer& out, byte_writer& echo,
                                     std::size_t block_size)
    : in_(in), out_(out, block_size), echo_(echo, block_size), in_buffer_(block_size) {}

int outline_converter::refill() {
  if (in_state_ != 0) return in_state_;
  std::ptrdiff_t got = in_.read(in_buffer_.data(), in_buffer_.size());
  in_pos_ = 0;
  in_end_ = got > 0 ? static_cast<std::size_t>(got) : 0;
  if (got > 0) return 1;
  // Sticky, so that a terminal or pipe is never read again after its end.
  in_state_ = got == 0 ? end_of_input : read_failed;
  return in_state_;
}

int outline_converter::peek() {
  if (in_pos_ == in_end_) {
    int state = refill();
    if (state != 1) return state;
  }
  return static_cast<unsigned char>(in_buffer_[in_pos_]);
}

void outline_converter::echo(std::string_view data) {
  // The echo is only a preview: once the console fails, stop feeding it.
  if (!echo_.failed()) echo_.put(data);
}

bool outline_converter::skip_spaces(unsigned long long& level) {
  for (;;) {
    std::size_t pos = in_pos_;
    while (pos < in_end_ && in_buffer_[pos] == space) ++pos;
    level += pos - in_pos_;
    in_pos_ = pos;
    if (pos < in_end_) return true;
    int state = refill();
    if (state == end_of_input) return true;
    if (state == read_failed) return false;
  }
}

bool outline_converter::write_heading_prefix(unsigned long long level) {
  // ".HEAD " + the widest count + " ".
  char prefix[6 + 20 + 1] = {'.', 'H', 'E', 'A', 'D', ' '};
  char* end = std::to_chars(prefix + 6, prefix + sizeof prefix - 1, level).ptr;
  *end++ = space;
  std::string_view text(prefix, static_cast<std::size_t>(end - prefix));
  if (!out_.put(text)) return false;
  echo(text);
  return true;
}

int outline_converter::copy_rest_of_line() {
  for (;;) {
    if (in_pos_ == in_end_) {
      int state = refill();
      if (state == end_of_input) return 0;
      if (state == read_failed) return -1;
    }
    const char* begin = in_buffer_.data() + in_pos_;
    std::size_t available = in_end_ - in_pos_;
    const void* line_end = std::memchr(begin, cr, available);
    std::size_t length =
        line_end ? static_cast<std::size_t>(static_cast<const char*>(line_end) - begin) : available;
    if (length != 0) {
      std::string_view span(begin, length);
      if (!out_.put(span)) return -1;
      echo(span);
    }
    if (line_end) {
      in_pos_ += length + 1;  // the CR itself is never copied
      return 1;
    }
    in_pos_ = in_end_;
  }
}

int outline_converter::convert_line() {
  int current = peek();
  if (current == lf) {
    // LFs at the start of a line are dropped; if nothing but LFs remain, the
    // previous line gets no break here: convert_outline writes the last one.
    do {
      ++in_pos_;
      current = peek();
    } while (current == lf);
    if (current == end_of_input) return 0;
  }
  if (current == read_failed) return -1;

  if (line_open_) {
    // A text line after a text line other than the title is marked by a TAB
    // before the break; the break is only written now, once the next line
    // (or the end of the input) shows which case this is.
    bool tab = current != space && !last_was_heading_;
    if (!out_.put(tab ? "\t\r\n" : "\r\n")) return -1;
  }
  echo("\n");
  if (current == end_of_input) return 0;

  if (current == space) {
    last_was_heading_ = true;
    unsigned long long level = 0;
    if (!skip_spaces(level)) return -1;
    if (!write_heading_prefix(level)) return -1;
  } else if (line_open_) {
    last_was_heading_ = false;
  }
  line_open_ = true;
  return copy_rest_of_line();
}

int outline_converter::convert_outline() {
  int result = out_.put(".Head 0 ") ? 1 : -1;
  if (result == 1) echo(".Head 0");
  while (result == 1) result = convert_line();
  if (result == 0 && !out_.put("\r\n")) result = -1;
  // Even after a read failure the bytes converted so far belong in the file;
  // after a write failure the block writer refuses to write anything more.
  if (!out_.flush()) result = -1;
  echo_.flush();
  return result;
}

int convert_and_close(byte_reader& in, byte_writer& out, byte_writer& echo,
                      std::size_t block_size) {
  int result = outline_converter(in, out, echo, block_size).convert_outline();
  bool closed = out.close();
  return result == 0 && closed ? 0 : -1;
}

}  // namespace qvxfer
