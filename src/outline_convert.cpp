// The outline converter. It works on whole spans of the input buffer rather
// than single bytes: a typical line is converted without a branch on its
// bytes, by one scan of a fixed window and fixed-size stores; other lines are
// copied sixteen bytes at a time while their CR is looked for in the same
// step. The observable result is exactly that of reading and writing one
// byte at a time.
#include "outline_convert.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qvxfer {

namespace {

constexpr char cr = '\r';
constexpr char lf = '\n';
constexpr char space = ' ';

// Sixteen bytes, handled at once (GCC and Clang vector extensions).
using byte_vector = char __attribute__((vector_size(16)));

// The longest line, from its start to its CR, that the branch-free path
// converts: long enough for nearly every line of a typical outline.
constexpr std::size_t line_window = 128;

// Bit i is set when byte i of the chunk equals c.
unsigned match_bits(byte_vector chunk, char c) {
  const byte_vector cs = {c, c, c, c, c, c, c, c, c, c, c, c, c, c, c, c};
  byte_vector hits = chunk == cs;
#if defined(__SSE2__)
  return static_cast<unsigned>(_mm_movemask_epi8(reinterpret_cast<__m128i>(hits)));
#else
  unsigned bits = 0;
  for (unsigned i = 0; i < sizeof hits; ++i) bits |= (hits[i] & 1u) << i;
  return bits;
#endif
}

byte_vector load_vector(const char* from) {
  byte_vector chunk;
  std::memcpy(&chunk, from, sizeof chunk);
  return chunk;
}

void store_both(byte_vector chunk, char* out, char* echo) {
  std::memcpy(out, &chunk, sizeof chunk);
  std::memcpy(echo, &chunk, sizeof chunk);
}

// Bit i is set when from[i] is a CR, for i below 64.
std::uint64_t cr_bits_64(const char* from) {
  std::uint64_t bits = 0;
  for (unsigned i = 0; i < 4; ++i) {
    bits |= std::uint64_t{match_bits(load_vector(from + 16 * i), cr)} << (16 * i);
  }
  return bits;
}

// Copies bytes from `from` to both `out` and `echo` up to the first CR or
// `n` bytes, whichever comes first, and returns how many come before the CR
// (n when there is none). It works in 16-byte steps, so it may read up to 15
// bytes past from + n and overwrite up to 15 bytes past out + n and echo + n;
// the callers' buffers have that slack.
std::size_t copy_to_cr(const char* from, std::size_t n, char* out, char* echo) {
  for (std::size_t i = 0; i < n; i += sizeof(byte_vector)) {
    const byte_vector chunk = load_vector(from + i);
    store_both(chunk, out + i, echo + i);
    if (unsigned bits = match_bits(chunk, cr)) return std::min(i + std::countr_zero(bits), n);
  }
  return n;
}

// Copies line_window bytes from `from` to both `out` and `echo`.
void copy_window(const char* from, char* out, char* echo) {
  for (std::size_t i = 0; i < line_window; i += sizeof(byte_vector)) {
    store_both(load_vector(from + i), out + i, echo + i);
  }
}

// The line breaks, unmarked and marked by a TAB: two or three bytes, padded
// to a size the fast path can store whole.
using line_break = std::array<char, 4>;
constexpr std::array<line_break, 2> line_breaks = {{{'\r', '\n'}, {'\t', '\r', '\n'}}};

std::string_view line_break_text(bool marked) {
  return {line_breaks[marked].data(), 2u + marked};
}

// The heading prefixes ".HEAD n " for levels below ten, nearly every
// heading: a fixed size, which the compiler can store whole.
using short_prefix = std::array<char, 8>;
constexpr std::array<short_prefix, 10> one_digit_prefixes = [] {
  std::array<short_prefix, 10> prefixes{};
  for (std::size_t level = 0; level < prefixes.size(); ++level) {
    prefixes[level] = {'.', 'H', 'E', 'A', 'D', ' ', static_cast<char>('0' + level), space};
  }
  return prefixes;
}();

}  // namespace

outline_converter::block_writer::block_writer(byte_writer& sink, std::size_t size)
    : sink_(sink),
      size_(size),
      buffer_(std::make_unique_for_overwrite<char[]>(size + spill_size + vector_size)),
      next_(buffer_.get()),
      limit_(buffer_.get() + size + spill_size) {}

bool outline_converter::block_writer::put_large(std::string_view data) {
  while (!data.empty()) {
    std::size_t n = std::min(data.size(), room());
    append(data.substr(0, n));
    data.remove_prefix(n);
    if (!drain()) return false;
  }
  return true;
}

bool outline_converter::block_writer::write_blocks() {
  std::size_t whole = used() / size_ * size_;
  if (!failed_ && !sink_.write({buffer_.get(), whole})) failed_ = true;
  // After a failure the bytes are dropped all the same: nothing more will be
  // written, and the converter must still find room to go on reading.
  std::size_t rest = used() - whole;
  std::memmove(buffer_.get(), buffer_.get() + whole, rest);
  next_ = buffer_.get() + rest;
  return !failed_;
}

bool outline_converter::block_writer::flush() {
  std::size_t used_now = used();
  next_ = buffer_.get();
  if (failed_) return false;
  if (used_now != 0 && !sink_.write({buffer_.get(), used_now})) failed_ = true;
  return !failed_;
}

outline_converter::outline_converter(byte_reader& in, byte_writer& out, byte_writer& echo,
                                     std::size_t block_size)
    : in_(in),
      out_(out, block_size),
      echo_(echo, block_size),
      in_buffer_(std::make_unique_for_overwrite<char[]>(block_size + vector_size)),
      in_size_(block_size) {}

int outline_converter::refill() {
  if (in_state_ != 0) return in_state_;
  std::ptrdiff_t got = in_.read(in_buffer_.get(), in_size_);
  in_next_ = in_buffer_.get();
  in_end_ = in_next_ + (got > 0 ? got : 0);
  // The scan may look up to a vector past the data: let it see defined bytes.
  std::memset(in_buffer_.get() + (got > 0 ? got : 0), 0, vector_size);
  if (got > 0) return 1;
  // Sticky, so that a terminal or pipe is never read again after its end.
  in_state_ = got == 0 ? end_of_input : read_failed;
  return in_state_;
}

inline int outline_converter::peek() {
  if (in_next_ == in_end_) {
    int state = refill();
    if (state != 1) return state;
  }
  return static_cast<unsigned char>(*in_next_);
}

inline bool outline_converter::emit(std::string_view text) {
  // What could not be written is not echoed. The echo is only a preview:
  // its failure is not the conversion's.
  if (!out_.put(text)) return false;
  echo_.put(text);
  return true;
}

bool outline_converter::skip_spaces(unsigned long long& level) {
  for (;;) {
    const char* p = in_next_;
    while (p != in_end_ && *p == space) ++p;
    level += static_cast<unsigned long long>(p - in_next_);
    in_next_ = p;
    if (p != in_end_) return true;
    int state = refill();
    if (state == end_of_input) return true;
    if (state == read_failed) return false;
  }
}

bool outline_converter::write_heading_prefix(unsigned long long level) {
  if (level < 10) {
    const short_prefix& prefix = one_digit_prefixes[level];
    return emit({prefix.data(), prefix.size()});
  }
  // ".HEAD " + the widest count + " ".
  char prefix[6 + 20 + 1] = {'.', 'H', 'E', 'A', 'D', ' '};
  char* end = std::to_chars(prefix + 6, prefix + sizeof prefix - 1, level).ptr;
  *end++ = space;
  return emit({prefix, static_cast<std::size_t>(end - prefix)});
}

int outline_converter::copy_rest_of_line() {
  for (;;) {
    if (in_next_ == in_end_) {
      int state = refill();
      if (state == end_of_input) return 0;
      if (state == read_failed) return -1;
    }
    if (!out_.drain()) return -1;
    echo_.drain();
    std::size_t n = std::min({static_cast<std::size_t>(in_end_ - in_next_), out_.room(), echo_.room()});
    std::size_t length = copy_to_cr(in_next_, n, out_.next(), echo_.next());
    out_.commit(length);
    echo_.commit(length);
    in_next_ += length;
    if (length < n) {
      ++in_next_;  // the CR itself is never copied
      return 1;
    }
  }
}

bool outline_converter::marks_tab(bool heading) const {
  // A text line after a text line other than the title is marked by a TAB
  // before the break. Plain & keeps the fast path free of a branch.
  return !heading & !last_was_heading_;
}

void outline_converter::begin_line(bool heading) {
  // The title (a first line that is not a heading) counts as a heading: no
  // TAB marks the text line that follows it.
  if (heading) {
    last_was_heading_ = true;
  } else if (line_open_) {
    last_was_heading_ = false;
  }
  line_open_ = true;
}

// The common case: a line after the first whose leading LFs and spaces
// fit in one vector, with at most nine spaces, and whose CR lies within the
// next line_window bytes, all of it inside the input buffer, with room for
// the result in both output buffers. Such a line is converted without a
// branch that depends on its bytes: the CR is found in one scan of the whole
// window, and the break, the prefix and a whole window of text are stored
// unconditionally, past the buffers' committed ends, then committed by their
// real lengths. Any other line leaves everything unchanged and returns false.
bool outline_converter::convert_line_in_buffer() {
  // The scan reads line_window bytes from the line's start; the text copy
  // reads and writes line_window bytes from a point up to a vector later.
  constexpr std::size_t reach = line_window + vector_size;
  static_assert(reach < block_writer::spill_size, "a drained buffer has room for a line");
  const char* const in = in_next_;
  if (!line_open_ || static_cast<std::size_t>(in_end_ - in) < reach || out_.room() < reach ||
      echo_.room() < reach) {
    return false;
  }
  const byte_vector head = load_vector(in);
  // The masks have 16 bits, so their complements are never zero.
  const unsigned lfs = static_cast<unsigned>(__builtin_ctz(~match_bits(head, lf)));
  const unsigned level = static_cast<unsigned>(__builtin_ctz(~(match_bits(head, space) >> lfs)));
  const std::uint64_t crs_low = cr_bits_64(in);
  const std::uint64_t crs_high = cr_bits_64(in + 64);
  // More LFs or spaces than one vector shows, a level of two digits, or no
  // CR in sight: the general path takes the line.
  if (lfs + level >= vector_size || level > 9 || (crs_low | crs_high) == 0) return false;
  // The first CR's place, chosen by masks rather than a branch: which half
  // of the window holds it varies from line to line without a pattern.
  const std::uint64_t in_high = std::uint64_t{0} - (crs_low == 0);
  const std::uint64_t crs = (crs_low & ~in_high) | (crs_high & in_high);  // never zero
  const std::size_t cr_at = (in_high & 64) + static_cast<std::size_t>(__builtin_ctzll(crs));
  const char* const text = in + lfs + level;
  const std::size_t length = cr_at - lfs - level;
  const bool heading = level != 0;

  char* out = out_.next();
  char* echo = echo_.next();
  const bool marked = marks_tab(heading);
  std::memcpy(out, line_breaks[marked].data(), sizeof(line_break));
  out += line_break_text(marked).size();
  *echo++ = lf;
  const short_prefix& prefix = one_digit_prefixes[level];
  const std::size_t prefix_length = heading ? prefix.size() : 0;
  std::memcpy(out, prefix.data(), prefix.size());
  std::memcpy(echo, prefix.data(), prefix.size());
  out += prefix_length;
  echo += prefix_length;
  copy_window(text, out, echo);
  out_.commit(static_cast<std::size_t>(out + length - out_.next()));
  echo_.commit(static_cast<std::size_t>(echo + length - echo_.next()));
  in_next_ = in + cr_at + 1;
  last_was_heading_ = heading;  // begin_line(heading), for a line that is not the first
  return true;
}

int outline_converter::convert_line() {
  if (convert_line_in_buffer()) return 1;
  return convert_line_across_blocks();
}

int outline_converter::convert_line_across_blocks() {
  int current = peek();
  if (current == lf) {
    // LFs at the start of a line are dropped; if nothing but LFs remain, the
    // previous line gets no break here: convert_outline writes the last one.
    do {
      ++in_next_;
      current = peek();
    } while (current == lf);
    if (current == end_of_input) return 0;
  }
  if (current == read_failed) return -1;

  if (line_open_) {
    // The break is only written now, once the next line (or the end of the
    // input) shows whether a TAB marks it.
    if (!out_.put(line_break_text(marks_tab(current == space)))) return -1;
  }
  echo_.put("\n");
  if (current == end_of_input) return 0;

  if (current == space) {
    unsigned long long level = 0;
    if (!skip_spaces(level)) return -1;
    if (!write_heading_prefix(level)) return -1;
  }
  begin_line(current == space);
  return copy_rest_of_line();
}

int outline_converter::convert_outline() {
  int result = out_.put(".Head 0 ") ? 1 : -1;
  if (result == 1) echo_.put(".Head 0");
  while (result == 1) result = convert_line();
  if (result == 0 && !out_.put(line_break_text(false))) result = -1;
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
