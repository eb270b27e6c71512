// The outline's line rules, in one place for both conversion paths: which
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

// The line breaks, unmarked and marked by a TAB: two or three bytes, padded
// to a fixed size that a caller may store whole.
using line_break = std::array<char, 4>;
inline constexpr std::array<line_break, 2> line_breaks = {{{'\r', '\n'}, {'\t', '\r', '\n'}}};
inline constexpr std::size_t longest_break = 3;

[[nodiscard]] inline std::string_view line_break_text(bool marked) {
  return {line_breaks[marked].data(), 2u + marked};
}

// The heading prefixes ".HEAD n " for levels below ten, nearly every
// heading: a fixed size that a caller may store whole.
using short_prefix = std::array<char, 8>;
inline constexpr std::size_t short_prefix_levels = 10;
inline constexpr std::array<short_prefix, short_prefix_levels> short_prefixes = [] {
  std::array<short_prefix, short_prefix_levels> prefixes{};
  for (std::size_t level = 0; level < prefixes.size(); ++level) {
    prefixes[level] = {'.', 'H', 'E', 'A', 'D', ' ', static_cast<char>('0' + level), space};
  }
  return prefixes;
}();

// Room for any heading prefix: ".HEAD " + the widest count + " ".
using prefix_buffer = std::array<char, 6 + 20 + 1>;

// Formats the heading prefix for `level` (> 0) into `buffer`; returns it.
[[nodiscard]] inline std::string_view heading_prefix(unsigned long long level, prefix_buffer& buffer) {
  if (level < short_prefix_levels) return {short_prefixes[level].data(), short_prefix{}.size()};
  buffer = {'.', 'H', 'E', 'A', 'D', ' '};
  char* end = std::to_chars(buffer.data() + 6, buffer.data() + buffer.size() - 1, level).ptr;
  *end++ = space;
  return {buffer.data(), static_cast<std::size_t>(end - buffer.data())};
}

// Where the conversion stands between lines, for the TAB rule.
class line_state {
 public:
  // Whether an output line has been begun whose break is still to come.
  [[nodiscard]] bool line_open() const { return line_open_; }

  // Whether the break before the next line (a heading or not) is marked by
  // a TAB: only a text line that follows a text line other than the title
  // is. Plain & keeps the branch-free path free of a branch.
  [[nodiscard]] bool marks_tab(bool heading) const { return !heading & !last_was_heading_; }

  // Records that a line (a heading or not) has begun. The title, a first
  // line that is not a heading, counts as a heading: no TAB marks the text
  // line that follows it. Written without a branch for the same reason.
  void begin_line(bool heading) {
    last_was_heading_ = heading | (last_was_heading_ & !line_open_);
    line_open_ = true;
  }

 private:
  bool line_open_ = false;
  bool last_was_heading_ = true;
};

}  // namespace qvxfer::rules
