// The conversion paths' definitions, for one scan kernel at a time: each
// kernel's kernels/<name>/conversion.cpp includes this after
// conversion_paths.hpp (which has all that it needs but scan.hpp) and
// instantiates conversion_paths for its kernel. Include nothing else here:
// a header first included inside a kernel's target region would be built
// for that kernel's instruction set.
#include "scan.hpp"

namespace qvxfer {

namespace paths {

template <class Kernel>
line_lead lead_of(typename Kernel::chunk head) {
  using scanner = scan::scanner<Kernel>;
  const std::uint64_t lf_mask = scanner::match(head, rules::lf);
  const std::uint64_t leading_lfs = lf_mask & ~(lf_mask + 1);  // the run of LFs at the start
  const std::size_t lfs = scanner::leading(leading_lfs);
  return {lfs, scanner::leading(scanner::match(head, rules::space) | leading_lfs) - lfs};
}

// Copies a line's text, `length` bytes at `from`, to both outputs a chunk
// at a time, and advances both past it. The last chunk may read and write
// up to width - 1 bytes more. Most lines in a batch fit one chunk, which is
// copied without a loop's test.
template <class Kernel>
void copy_text(const char* from, std::size_t length, char*& out, char*& echo) {
  using scanner = scan::scanner<Kernel>;
  scanner::store_both(scanner::load(from), out, echo);
  for (std::size_t i = Kernel::width; i < length; i += Kernel::width) {
    scanner::store_both(scanner::load(from + i), out + i, echo + i);
  }
  out += length;
  echo += length;
}

}  // namespace paths

// Adds the spaces from the current byte on to `level`, across blocks, and
// leaves the current byte past them. Returns false when a read failed.
template <class Kernel>
bool conversion_paths<Kernel>::skip_spaces(outline_converter& c, unsigned long long& level) {
  for (;;) {
    const auto n = static_cast<std::size_t>(c.in_end_ - c.in_next_);
    const std::size_t spaces = scan::scanner<Kernel>::run_of(c.in_next_, n, rules::space);
    level += spaces;
    c.in_next_ += spaces;
    if (spaces < n) return true;
    switch (c.fill()) {
      case input_state::reading: break;
      case input_state::ended: return true;
      case input_state::failed: return false;
    }
  }
}

template <class Kernel>
typename conversion_paths<Kernel>::line_end conversion_paths<Kernel>::copy_rest_of_line(outline_converter& c) {
  for (;;) {
    switch (c.fill()) {
      case input_state::reading: break;
      case input_state::ended: return line_end::at_end_of_input;
      case input_state::failed: return line_end::failed;
    }
    if (!c.out_.drain()) return line_end::failed;
    static_cast<void>(c.echo_.drain());
    std::size_t n = std::min({static_cast<std::size_t>(c.in_end_ - c.in_next_), c.out_.room(), c.echo_.room()});
    std::size_t length =
        scan::scanner<Kernel>::copy_until(c.in_next_, n, rules::cr, c.out_.next(), c.echo_.next());
    c.out_.commit(length);
    c.echo_.commit(length);
    c.in_next_ += length;
    if (length < n) {
      ++c.in_next_;  // the CR itself is never copied
      return line_end::at_cr;
    }
  }
}

// The batch path: the lines after the first that end within batch_span
// bytes of the current line's start, headings of any depth among them, all of
// it in the input buffer, with room for the result in both output buffers.
// One scan gives the places of every CR, LF and space; each line's leading
// LFs and spaces are counted on the masks, its opening stored at a fixed
// size and its text a chunk at a time, then committed by their real
// lengths. Stops before the first line that does not qualify. Returns how
// many lines it converted; with none, it has changed nothing.
// Every level a batch or a window can hold is within the openings' table.
static_assert(sizes::batch_span <= rules::table_levels && scan::widest <= rules::table_levels);

template <class Kernel>
std::size_t conversion_paths<Kernel>::convert_lines_in_batch(outline_converter& c) {
  using scanner = scan::scanner<Kernel>;
  using reach = sizes::path_reach<Kernel::width>;
  const char* const base = c.in_next_;
  if (!c.lines_.line_open() || static_cast<std::size_t>(c.in_end_ - base) < reach::batch_input ||
      c.out_.room() < reach::batch_output || c.echo_.room() < reach::batch_output) {
    return 0;
  }
  std::uint64_t crs = scanner::match_64(base, rules::cr);
  if (crs == 0) return 0;  // a long line: not worth the other two scans
  const std::uint64_t lfs = scanner::match_64(base, rules::lf);
  const std::uint64_t spaces = scanner::match_64(base, rules::space);
  // Locals, not members: the byte stores below could otherwise alias them.
  // Every line here follows another, so the last one's kind is all the TAB
  // rule needs.
  bool last_heading = c.lines_.last_was_heading();
  char* out = c.out_.next();
  char* echo = c.echo_.next();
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
    // The CRs before the batch's last: where each line but the first begins.
    const std::uint64_t inner_crs = crs & (through_last_cr >> 1);
    if (((inner_crs << 1) & ~lfs) == 0 && ((inner_crs << 2) & lfs) == 0) {
      // Every line but the first follows a single LF (CR LF breaks, as
      // nearly every outline has). Its marked break and text are then a TAB
      // and a CR, and the input from that LF to its own CR, which is just
      // what the echo shows: one copy to both and a two-byte store.
      const auto first_cr = static_cast<unsigned>(std::countr_zero(crs));
      const auto first_text = static_cast<unsigned>(std::countr_zero(texts));
      paths::store_openings(marked, 0, out, echo);
      paths::copy_text<Kernel>(base + first_text, first_cr - first_text, out, echo);
      lines += static_cast<std::size_t>(std::popcount(crs));
      if constexpr (scan::shuffling_kernel<Kernel>) {
        // All of those lines together: the input from the first CR to the
        // last with a TAB before each CR, and in the echo without its CRs,
        // eight bytes at a time whatever the lines' lengths.
        const auto last_cr = static_cast<unsigned>(63 - std::countl_zero(crs));
        const std::size_t length = last_cr - first_cr;
        const std::uint64_t run_crs = crs >> first_cr;
        for (std::size_t at = 0; at < length; at += 8) {
          const std::size_t count = std::min<std::size_t>(8, length - at);
          const auto mask = static_cast<std::size_t>((run_crs >> at) & (0xff >> (8 - count)));
          const paths::eight_bytes& plan = paths::tab_before_cr[mask];
          Kernel::shuffle_8(base + first_cr + at, plan.output.data(), rules::tab, out);
          Kernel::shuffle_8(base + first_cr + at, plan.echo.data(), rules::tab, echo);
          out += count + plan.crs;
          echo += count - plan.crs;
        }
        start = last_cr + 1;
        crs = 0;  // every line is converted
      } else {
        const char* lf_at = base + first_cr + 1;
        for (crs &= crs - 1; crs != 0; crs &= crs - 1) {
          const char* const cr_at = base + static_cast<unsigned>(std::countr_zero(crs));
          std::memcpy(out, rules::marked_break.data(), 2);
          out += 2;
          paths::copy_text<Kernel>(lf_at, static_cast<std::size_t>(cr_at - lf_at), out, echo);
          lf_at = cr_at + 1;
        }
        start = static_cast<std::size_t>(lf_at - base);
      }
    } else {
      for (; crs != 0; crs &= crs - 1, texts &= texts - 1, ++lines) {
        const auto cr_at = static_cast<unsigned>(std::countr_zero(crs));
        const auto text = static_cast<unsigned>(std::countr_zero(texts));
        const std::size_t length = cr_at - text;
        paths::store_openings(marked, 0, out, echo);
        paths::copy_text<Kernel>(base + text, length, out, echo);
        marked = rules::marks_tab(false, false);
        start = cr_at + 1;
      }
    }
    last_heading = false;  // the loop ran at least once (crs was not zero): a text line was last
  }
  for (; crs != 0; crs &= crs - 1, ++lines) {
    const auto cr_at = static_cast<unsigned>(std::countr_zero(crs));
    // The runs stop at the CR at the latest, so both shifts stay below 64.
    const std::size_t lead = start + paths::ones_before(lfs >> start);
    const std::size_t level = paths::ones_before(spaces >> lead);
    const std::size_t text = lead + level;
    const std::size_t length = cr_at - text;
    const bool heading = level != 0;
    paths::store_openings(rules::marks_tab(last_heading, heading), level, out, echo);
    paths::copy_text<Kernel>(base + text, length, out, echo);
    last_heading = heading;
    start = cr_at + 1;
  }
  c.out_.commit(static_cast<std::size_t>(out - c.out_.next()));
  c.echo_.commit(static_cast<std::size_t>(echo - c.echo_.next()));
  if (lines == 0) return 0;
  c.lines_.begin_next_line(last_heading);
  c.in_next_ = base + start;
  return lines;
}

// The window path: the lines after the first, one after another (at most
// `most` of them), whose leading LFs and spaces end inside one chunk and
// whose CR lies within the window, all of it in the input buffer, with
// room for the result in both output buffers. Such a line is converted without a branch that depends on its bytes: the CR is
// found in one scan of the whole window, and the opening and a whole window
// of text are stored unconditionally, past the buffers' committed ends,
// then committed by their real lengths. Stops before the first line that
// does not qualify. Returns how many lines it converted; with none, it has
// changed nothing.
template <class Kernel>
std::size_t conversion_paths<Kernel>::convert_lines_in_windows(outline_converter& c, std::size_t most) {
  using scanner = scan::scanner<Kernel>;
  using reach = sizes::path_reach<Kernel::width>;
  const char* in = c.in_next_;
  char* out = c.out_.next();
  char* echo = c.echo_.next();
  if (!c.lines_.line_open() || static_cast<std::size_t>(c.in_end_ - in) < reach::window_input ||
      c.out_.room() < reach::window_output || c.echo_.room() < reach::window_output) {
    return 0;
  }
  // The last places where a line may begin, in the input and in each
  // output, with its whole window within reach. Locals, not members: the
  // byte stores below could otherwise alias them.
  const char* const in_last = c.in_end_ - reach::window_input;
  const char* const out_last = out + (c.out_.room() - reach::window_output);
  const char* const echo_last = echo + (c.echo_.room() - reach::window_output);
  bool last_heading = c.lines_.last_was_heading();
  std::size_t lines = 0;
  for (; lines < most && (in <= in_last) & (out <= out_last) & (echo <= echo_last); ++lines) {
    const paths::line_lead lead = paths::lead_of<Kernel>(scanner::load(in));
    const std::size_t text = lead.lfs + lead.level;
    const std::uint64_t crs_low = scanner::match_64(in, rules::cr);
    const std::uint64_t crs_high = scanner::match_64(in + 64, rules::cr);
    // The first CR's place, line_window when there is none. Which half of
    // the window holds it varies from line to line without a pattern, so
    // it is chosen by a mask rather than a branch. The next line's start
    // waits for it, so the fewer steps the better: both halves' counts
    // (64 for no CR) are taken at once.
    const std::size_t low_at = paths::first_one(crs_low);
    const std::size_t cr_at = low_at + (paths::first_one(crs_high) & (std::size_t{0} - (crs_low == 0)));
    // LFs and spaces that may go on past the chunk (so a level below a
    // hundred, whose prefix the table holds), or no CR in sight: the
    // general path takes the line.
    if ((text >= Kernel::width) | (cr_at >= sizes::line_window)) {
      break;
    }
    const bool heading = lead.level != 0;
    paths::store_openings(rules::marks_tab(last_heading, heading), lead.level, out, echo);
    for (std::size_t i = 0; i < sizes::line_window; i += Kernel::width) {
      scanner::store_both(scanner::load(in + text + i), out + i, echo + i);
    }
    const std::size_t length = cr_at - text;
    out += length;
    echo += length;
    in += cr_at + 1;
    last_heading = heading;
  }
  c.out_.commit(static_cast<std::size_t>(out - c.out_.next()));
  c.echo_.commit(static_cast<std::size_t>(echo - c.echo_.next()));
  if (lines == 0) return 0;
  c.in_next_ = in;
  c.lines_.begin_next_line(last_heading);
  return lines;
}

// The general path: any line, byte runs crossing block ends included.
template <class Kernel>
typename conversion_paths<Kernel>::line_end conversion_paths<Kernel>::convert_line_general(outline_converter& c) {
  input_state state = c.fill();
  if (state == input_state::reading && *c.in_next_ == rules::lf) {
    // LFs at the start of a line are dropped; if nothing but LFs remain, the
    // previous line gets no break here: at the outline's end finish_part
    // writes the last one, and at a part's end the next part writes it.
    do {
      ++c.in_next_;
      state = c.fill();
    } while (state == input_state::reading && *c.in_next_ == rules::lf);
    if (state == input_state::ended) return line_end::at_end_of_input;
  }
  if (state == input_state::failed) return line_end::failed;

  const bool heading = state == input_state::reading && *c.in_next_ == rules::space;
  if (c.lines_.line_open()) {
    // The break is only written now, once the next line (or the end of the
    // input) shows whether a TAB marks it.
    if (!c.out_.put(rules::line_break_text(c.lines_.marks_tab(heading)))) return line_end::failed;
  }
  static_cast<void>(c.echo_.put("\n"));
  if (state == input_state::ended) return line_end::at_end_of_input;

  if (heading) {
    unsigned long long level = 0;
    if (!skip_spaces(c, level)) return line_end::failed;
    rules::prefix_buffer buffer;
    if (!c.emit(rules::heading_prefix(level, buffer))) return line_end::failed;
  }
  c.lines_.begin_line(heading);
  return copy_rest_of_line(c);
}

template <class Kernel>
int conversion_paths<Kernel>::convert_line_in_general(outline_converter& c) {
  switch (convert_line_general(c)) {
    case line_end::at_cr: return 1;
    case line_end::at_end_of_input: return 0;
    case line_end::failed: break;
  }
  return -1;
}

template <class Kernel>
int conversion_paths<Kernel>::convert_lines(outline_converter& c) {
  // Runs of short lines go in batches, runs of other lines through
  // windows, and the general path takes the rest. A batch of few lines
  // costs more than it saves, so after one the batch path rests for a
  // while, twice as long after each such batch in a row: in an outline of
  // longer lines it is soon hardly ever tried.
  std::size_t batch_pause = 0;
  std::size_t next_pause = sizes::shortest_batch_pause;
  int result = 1;
  while (result == 1) {
    if (batch_pause == 0) {
      if (convert_lines_in_batch(c) >= sizes::batch_worth_it) {
        next_pause = sizes::shortest_batch_pause;
        continue;
      }
      batch_pause = next_pause;
      next_pause = std::min(2 * next_pause, sizes::longest_batch_pause);
    }
    batch_pause -= convert_lines_in_windows(c, batch_pause);
    if (batch_pause == 0) continue;
    --batch_pause;
    result = convert_line_in_general(c);
  }
  return result;
}

}  // namespace qvxfer
