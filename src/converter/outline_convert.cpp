// The conversion paths. All work on spans of the input buffer rather than
// single bytes, and all give exactly the result of reading and writing one
// byte at a time:
// - the batch path converts every short line in the next 64 bytes from one
//   scan of them, so that a run of short lines costs a few dozen
//   instructions a line;
// - the window path converts a typical line (up to 128 bytes) without a
//   branch on its bytes, by one scan of a fixed window and fixed-size stores;
// - the general path takes every other line (the first, long ones, deep
//   indents, lines that meet a block's end), copying a chunk at a time while
//   it looks for the CR.
#include "outline_convert.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "buffer_sizes.hpp"
#include "scan.hpp"

namespace qvxfer {

namespace {

using rules::cr;
using rules::lf;
using rules::space;
using sizes::batch_input_reach;
using sizes::batch_output_reach;
using sizes::line_window;
using sizes::slack;
using sizes::spill;
using sizes::window_input_reach;
using sizes::window_output_reach;

// The number of one bits below the lowest zero bit of a mask that has a
// zero bit.
std::size_t ones_before(std::uint64_t mask) {
  return static_cast<unsigned>(std::countr_zero(~mask | std::uint64_t{1} << 63));
}

// The leading LFs and spaces of a line, counted on the chunk at its start.
struct line_lead {
  std::size_t lfs;
  std::size_t level;
};

line_lead lead_of(scan::chunk head) {
  const std::uint64_t lf_mask = scan::match(head, lf);
  const std::uint64_t leading_lfs = lf_mask & ~(lf_mask + 1);  // the run of LFs at the start
  const std::size_t lfs = scan::leading(leading_lfs);
  return {lfs, scan::leading(scan::match(head, space) | leading_lfs) - lfs};
}

// Stores the opening (break and prefix, or newline and prefix) of a line
// that follows another, at fixed sizes, and advances both outputs past what
// counts of it.
void store_openings(bool marked, std::size_t level, char*& out, char*& echo) {
  const bool heading = level != 0;
  std::memcpy(out, rules::output_openings[level][marked].data(), sizeof(rules::line_opening));
  std::memcpy(echo, rules::echo_openings[level].data(), sizeof(rules::line_opening));
  out += rules::output_opening_size(marked, heading);
  echo += rules::echo_opening_size(heading);
}

// Copies a line's text, `length` bytes at `from`, to both outputs a chunk
// at a time, and advances both past it. The last chunk may read and write
// up to width - 1 bytes more. Most lines in a batch fit one chunk, which is
// copied without a loop's test.
void copy_text(const char* from, std::size_t length, char*& out, char*& echo) {
  scan::store_both(scan::load(from), out, echo);
  for (std::size_t i = scan::width; i < length; i += scan::width) {
    scan::store_both(scan::load(from + i), out + i, echo + i);
  }
  out += length;
  echo += length;
}

}  // namespace

outline_converter::outline_converter(byte_reader& in, byte_writer& out, echo_sink echo,
                                     std::size_t block_size)
    : in_(in),
      out_(out, block_size, spill, slack),
      echo_(echo.writer(), block_size, spill, slack),
      in_buffer_(std::make_unique_for_overwrite<char[]>(block_size + slack)),
      in_size_(block_size) {}

// Makes the current byte available: `reading` means in_next_ points at it.
outline_converter::input_state outline_converter::fill() {
  if (in_next_ != in_end_ || in_state_ != input_state::reading) return in_state_;
  std::ptrdiff_t got = in_.read(in_buffer_.get(), in_size_);
  std::size_t size = got > 0 ? static_cast<std::size_t>(got) : 0;
  in_next_ = in_buffer_.get();
  in_end_ = in_next_ + size;
  // A chunk may look past the data: let it see defined bytes.
  std::memset(in_buffer_.get() + size, 0, slack);
  // Sticky, so that a terminal or pipe is never read again after its end.
  if (got == 0) in_state_ = input_state::ended;
  if (got < 0) in_state_ = input_state::failed;
  return in_state_;
}

inline bool outline_converter::emit(std::string_view text) {
  // What could not be written is not echoed. The echo is only a preview:
  // its failure is not the conversion's.
  if (!out_.put(text)) return false;
  static_cast<void>(echo_.put(text));
  return true;
}

bool outline_converter::skip_spaces(unsigned long long& level) {
  for (;;) {
    const char* p = in_next_;
    while (p != in_end_ && *p == space) ++p;
    level += static_cast<unsigned long long>(p - in_next_);
    in_next_ = p;
    if (p != in_end_) return true;
    switch (fill()) {
      case input_state::reading: break;
      case input_state::ended: return true;
      case input_state::failed: return false;
    }
  }
}

outline_converter::line_end outline_converter::copy_rest_of_line() {
  for (;;) {
    switch (fill()) {
      case input_state::reading: break;
      case input_state::ended: return line_end::at_end_of_input;
      case input_state::failed: return line_end::failed;
    }
    if (!out_.drain()) return line_end::failed;
    static_cast<void>(echo_.drain());
    std::size_t n = std::min({static_cast<std::size_t>(in_end_ - in_next_), out_.room(), echo_.room()});
    std::size_t length = scan::copy_until(in_next_, n, cr, out_.next(), echo_.next());
    out_.commit(length);
    echo_.commit(length);
    in_next_ += length;
    if (length < n) {
      ++in_next_;  // the CR itself is never copied
      return line_end::at_cr;
    }
  }
}

// The batch path: the lines after the first that end within batch_span
// bytes of the current line's start, each with at most nine spaces, all of
// it in the input buffer, with room for the result in both output buffers.
// One scan gives the places of every CR, LF and space; each line's leading
// LFs and spaces are counted on the masks, its opening stored at a fixed
// size and its text a chunk at a time, then committed by their real
// lengths. Stops before the first line that does not qualify. Returns how
// many lines it converted; with none, it has changed nothing.
std::size_t outline_converter::convert_lines_in_batch() {
  const char* const base = in_next_;
  if (!lines_.line_open() || static_cast<std::size_t>(in_end_ - base) < batch_input_reach ||
      out_.room() < batch_output_reach || echo_.room() < batch_output_reach) {
    return 0;
  }
  std::uint64_t crs = scan::match_64(base, cr);
  if (crs == 0) return 0;  // a long line: not worth the other two scans
  const std::uint64_t lfs = scan::match_64(base, lf);
  const std::uint64_t spaces = scan::match_64(base, space);
  // Locals, not members: the byte stores below could otherwise alias them.
  // Every line here follows another, so the last one's kind is all the TAB
  // rule needs.
  bool last_heading = lines_.last_was_heading();
  char* out = out_.next();
  char* echo = echo_.next();
  std::size_t start = 0;  // of the current line; below 64 while a CR remains
  std::size_t lines = 0;

  // Where each line's text begins when it is a text line: adding a line's
  // first bit to the run of LFs that starts there carries it to the run's
  // end. A CR ends every run, so the n-th bit belongs to the n-th line.
  const std::uint64_t starts = crs << 1 | 1;
  std::uint64_t texts = (((starts & lfs) + lfs) & ~lfs) | (starts & ~lfs);
  const std::uint64_t through_last_cr = (std::uint64_t{2} << (63 - std::countl_zero(crs | 1))) - 1;
  if ((texts & spaces & through_last_cr) == 0) {
    // Text lines only, the common run of short lines: no prefix, and every
    // break but the first marked alike. Fewer steps a line.
    bool marked = rules::marks_tab(last_heading, false);
    for (; crs != 0; crs &= crs - 1, texts &= texts - 1, ++lines) {
      const auto cr_at = static_cast<unsigned>(std::countr_zero(crs));
      const auto text = static_cast<unsigned>(std::countr_zero(texts));
      const std::size_t length = cr_at - text;
      store_openings(marked, 0, out, echo);
      copy_text(base + text, length, out, echo);
      marked = rules::marks_tab(false, false);
      start = cr_at + 1;
    }
    last_heading = lines == 0 && last_heading;
  }
  for (; crs != 0; crs &= crs - 1, ++lines) {
    const auto cr_at = static_cast<unsigned>(std::countr_zero(crs));
    // The runs stop at the CR at the latest, so both shifts stay below 64.
    const std::size_t lead = start + ones_before(lfs >> start);
    const std::size_t level = ones_before(spaces >> lead);
    if (level >= rules::short_prefix_levels) break;
    const std::size_t text = lead + level;
    const std::size_t length = cr_at - text;
    const bool heading = level != 0;
    store_openings(rules::marks_tab(last_heading, heading), level, out, echo);
    copy_text(base + text, length, out, echo);
    last_heading = heading;
    start = cr_at + 1;
  }
  out_.commit(static_cast<std::size_t>(out - out_.next()));
  echo_.commit(static_cast<std::size_t>(echo - echo_.next()));
  if (lines == 0) return 0;
  lines_.begin_next_line(last_heading);
  in_next_ = base + start;
  return lines;
}

// The window path: a line after the first whose leading LFs and spaces end
// inside one chunk, with at most nine spaces, and whose CR lies within the
// window, all of it in the input buffer, with room for the result in both
// output buffers. Such a line is converted without a branch that depends on
// its bytes: the CR is found in one scan of the whole window, and the
// opening and a whole window of text are stored unconditionally, past the
// buffers' committed ends, then committed by their real lengths. Any other
// line leaves everything unchanged and returns false.
bool outline_converter::convert_line_in_window() {
  const char* const in = in_next_;
  if (!lines_.line_open() || static_cast<std::size_t>(in_end_ - in) < window_input_reach ||
      out_.room() < window_output_reach || echo_.room() < window_output_reach) {
    return false;
  }
  const line_lead lead = lead_of(scan::load(in));
  const std::size_t text = lead.lfs + lead.level;
  const std::uint64_t crs_low = scan::match_64(in, cr);
  const std::uint64_t crs_high = scan::match_64(in + 64, cr);
  // LFs and spaces that may go on past the chunk, a level of two digits, or
  // no CR in sight: the general path takes the line.
  if ((text >= scan::width) | (lead.level >= rules::short_prefix_levels) | ((crs_low | crs_high) == 0)) {
    return false;
  }
  // The first CR's place, chosen by masks rather than a branch: which half
  // of the window holds it varies from line to line without a pattern.
  const std::uint64_t in_high = std::uint64_t{0} - (crs_low == 0);
  const std::uint64_t crs = (crs_low & ~in_high) | (crs_high & in_high);  // never zero
  const std::size_t cr_at = (in_high & 64) + ones_before(~crs);
  const bool heading = lead.level != 0;

  char* out = out_.next();
  char* echo = echo_.next();
  store_openings(lines_.marks_tab(heading), lead.level, out, echo);
  for (std::size_t i = 0; i < line_window; i += scan::width) {
    scan::store_both(scan::load(in + text + i), out + i, echo + i);
  }
  const std::size_t length = cr_at - text;
  out_.commit(static_cast<std::size_t>(out + length - out_.next()));
  echo_.commit(static_cast<std::size_t>(echo + length - echo_.next()));
  in_next_ = in + cr_at + 1;
  lines_.begin_next_line(heading);
  return true;
}

// The general path: any line, byte runs crossing block ends included.
outline_converter::line_end outline_converter::convert_line_general() {
  input_state state = fill();
  if (state == input_state::reading && *in_next_ == lf) {
    // LFs at the start of a line are dropped; if nothing but LFs remain, the
    // previous line gets no break here: convert_outline writes the last one.
    do {
      ++in_next_;
      state = fill();
    } while (state == input_state::reading && *in_next_ == lf);
    if (state == input_state::ended) return line_end::at_end_of_input;
  }
  if (state == input_state::failed) return line_end::failed;

  const bool heading = state == input_state::reading && *in_next_ == space;
  if (lines_.line_open()) {
    // The break is only written now, once the next line (or the end of the
    // input) shows whether a TAB marks it.
    if (!out_.put(rules::line_break_text(lines_.marks_tab(heading)))) return line_end::failed;
  }
  static_cast<void>(echo_.put("\n"));
  if (state == input_state::ended) return line_end::at_end_of_input;

  if (heading) {
    unsigned long long level = 0;
    if (!skip_spaces(level)) return line_end::failed;
    rules::prefix_buffer buffer;
    if (!emit(rules::heading_prefix(level, buffer))) return line_end::failed;
  }
  lines_.begin_line(heading);
  return copy_rest_of_line();
}

int outline_converter::line_result(line_end end) {
  switch (end) {
    case line_end::at_cr: return 1;
    case line_end::at_end_of_input: return 0;
    case line_end::failed: break;
  }
  return -1;
}

int outline_converter::convert_line() {
  if (convert_line_in_window()) return 1;
  return line_result(convert_line_general());
}

int outline_converter::convert_outline() {
  int result = out_.put(rules::level0_marker) ? 1 : -1;
  if (result == 1) static_cast<void>(echo_.put(rules::level0_echo));
  // Runs of short lines go in batches, and convert_line takes the rest. A
  // batch of few lines costs more than it saves, so after one the batch
  // path rests for a while, twice as long after each such batch in a row:
  // in an outline of longer lines it is soon hardly ever tried.
  std::size_t batch_pause = 0;
  std::size_t next_pause = sizes::shortest_batch_pause;
  while (result == 1) {
    if (batch_pause == 0) {
      if (convert_lines_in_batch() >= sizes::batch_worth_it) {
        next_pause = sizes::shortest_batch_pause;
        continue;
      }
      batch_pause = next_pause;
      next_pause = std::min(2 * next_pause, sizes::longest_batch_pause);
    }
    --batch_pause;
    result = convert_line();
  }
  if (result == 0 && !out_.put(rules::line_break_text(false))) result = -1;
  // Even after a read failure the bytes converted so far belong in the file;
  // after a write failure the block writer refuses to write anything more.
  if (!out_.flush()) result = -1;
  static_cast<void>(echo_.flush());
  return result;
}

int convert_and_close(byte_reader& in, byte_writer& out, echo_sink echo, std::size_t block_size) {
  int result = outline_converter(in, out, echo, block_size).convert_outline();
  bool closed = out.close();
  return result == 0 && closed ? 0 : -1;
}

}  // namespace qvxfer
