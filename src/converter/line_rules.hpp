// The outline's line rules, in one place for every conversion path: which
// bytes matter, what a heading prefix and a line break look like, and the
// TAB rule with the state it depends on.
#pragma once

#include <array>
#include <charconv>
#include <cstddef>
#include <string_view>

namespace qvxfer::rules {

inline constexpr char cr = '\r';     // ends an input line; never copied
inline constexpr char lf = '\n';     // dropped at the start of a line, data elsewhere
inline constexpr char space = ' ';   // leading spaces make a heading, one level each

// The output starts with the level-0 marker; the echo shows it without its
// trailing space.
inline constexpr std::string_view level0_marker = ".Head 0 ";
inline constexpr std::string_view level0_echo = ".Head 0";

// The line breaks, unmarked and marked by a TAB.
inline constexpr std::string_view unmarked_break = "\r\n";
inline constexpr char tab = '\t';
inline constexpr std::string_view marked_break = "\t\r\n";
// A marked break is a TAB and a CR before the LF that follows the CR in
// most outlines, so a path may copy that LF from the input.
static_assert(marked_break.size() == 3 && marked_break[0] == tab && marked_break[1] == cr && marked_break[2] == lf);

[[nodiscard]] constexpr std::string_view line_break_text(bool marked) {
  return marked ? marked_break : unmarked_break;
}

// The levels whose heading prefixes the paths take from a table, ".HEAD n "
// and ".HEAD nn ": nearly every heading, deep ones included. A deeper one
// is formatted (heading_prefix below).
inline constexpr std::size_t table_levels = 100;

// The size of the prefix of a level below table_levels (0 for a text line).
[[nodiscard]] constexpr std::size_t prefix_size(std::size_t level) {
  return level == 0 ? 0 : level < 10 ? 8 : 9;
}

// What goes before a line's text when the line follows another, for a
// level below table_levels (0 for a text line): in the output the break
// that ends the previous line, then the heading prefix; in the echo a
// newline, then the prefix. Padded to a fixed size that a caller may store
// whole; the sizes that count are given by the functions below.
using line_opening = std::array<char, 16>;

[[nodiscard]] constexpr std::size_t output_opening_size(bool marked, std::size_t level) {
  return unmarked_break.size() + marked + prefix_size(level);
}
[[nodiscard]] constexpr std::size_t echo_opening_size(std::size_t level) { return 1 + prefix_size(level); }

namespace detail {

constexpr line_opening opening(std::string_view start, std::size_t level) {
  line_opening bytes{};
  std::size_t size = 0;
  for (char ch : start) bytes[size++] = ch;
  if (level != 0) {
    for (char ch : std::string_view(".HEAD ")) bytes[size++] = ch;
    if (level >= 10) bytes[size++] = static_cast<char>('0' + level / 10);
    bytes[size++] = static_cast<char>('0' + level % 10);
    bytes[size++] = space;
  }
  return bytes;
}

}  // namespace detail

// Both openings of a line, padded, with the sizes that count of each.
struct openings {
  line_opening output;
  line_opening echo;
  std::size_t output_size;
  std::size_t echo_size;
};

// line_openings[level][marked]: one load gives a path all it stores.
inline constexpr auto line_openings = [] {
  std::array<std::array<openings, 2>, table_levels> table{};
  for (std::size_t level = 0; level < table_levels; ++level) {
    for (bool marked : {false, true}) {
      table[level][marked] = {detail::opening(line_break_text(marked), level), detail::opening("\n", level),
                              output_opening_size(marked, level), echo_opening_size(level)};
    }
  }
  return table;
}();
inline constexpr std::size_t longest_opening = output_opening_size(true, table_levels - 1);
static_assert(longest_opening <= line_opening{}.size());
static_assert(line_openings[99][1].output[longest_opening - 1] == space &&
                  line_openings[99][1].output[longest_opening] == 0 &&
                  line_openings[9][1].output[output_opening_size(true, 9) - 1] == space &&
                  line_openings[9][1].output[output_opening_size(true, 9)] == 0,
              "the sizes match the tables");
static_assert(line_openings[99][0].echo[echo_opening_size(99) - 1] == space &&
                  line_openings[0][0].echo[echo_opening_size(0)] == 0,
              "the sizes match the tables");

// Room for any heading prefix: ".HEAD " + the widest count + " ".
using prefix_buffer = std::array<char, 6 + 20 + 1>;

// Formats the heading prefix for `level` (> 0) into `buffer`; returns it.
[[nodiscard]] inline std::string_view heading_prefix(unsigned long long level, prefix_buffer& buffer) {
  buffer = {'.', 'H', 'E', 'A', 'D', ' '};
  char* end = std::to_chars(buffer.data() + 6, buffer.data() + buffer.size() - 1, level).ptr;
  *end++ = space;
  return {buffer.data(), static_cast<std::size_t>(end - buffer.data())};
}

// The TAB rule: the break before a line (a heading or not) is marked by a
// TAB only when the line is a text line and the line before it was a text
// line other than the title (which counts as a heading). Plain & keeps the
// branch-free paths free of a branch.
[[nodiscard]] constexpr bool marks_tab(bool previous_counts_as_heading, bool heading) {
  return !heading & !previous_counts_as_heading;
}

// Where the conversion stands between lines, for the TAB rule.
class line_state {
 public:
  // Before the title, where an outline begins.
  constexpr line_state() = default;

  // After a line whose break is still to come, which counts as a heading
  // (a heading or the title) or not: where every part but the first of an
  // outline cut into parts begins, as the cut before it says.
  [[nodiscard]] static constexpr line_state after_line(bool counts_as_heading) {
    line_state state;
    state.line_open_ = true;
    state.last_was_heading_ = counts_as_heading;
    return state;
  }

  // Whether an output line has been begun whose break is still to come.
  [[nodiscard]] constexpr bool line_open() const { return line_open_; }

  // Whether the break before the next line (a heading or not) is marked by
  // a TAB.
  [[nodiscard]] constexpr bool marks_tab(bool heading) const { return rules::marks_tab(last_was_heading_, heading); }

  // Whether the line begun last counts as a heading for the TAB rule.
  [[nodiscard]] constexpr bool last_was_heading() const { return last_was_heading_; }

  // Records that a line (a heading or not) has begun after another: the
  // same as begin_line, for a caller that knows a line is open.
  constexpr void begin_next_line(bool heading) { last_was_heading_ = heading; }

  // Records that a line (a heading or not) has begun. The title, a first
  // line that is not a heading, counts as a heading: no TAB marks the text
  // line that follows it. Written without a branch for the same reason.
  constexpr void begin_line(bool heading) {
    last_was_heading_ = heading | (last_was_heading_ & !line_open_);
    line_open_ = true;
  }

 private:
  bool line_open_ = false;
  bool last_was_heading_ = true;
};

}  // namespace qvxfer::rules
