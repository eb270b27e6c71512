// Where a part of an outline cut into parts may end, and how the next part
// begins: a pure function of the part's bytes, which convert_in_parts.cpp
// cuts by and which the tests pin in a table.
//
// A part ends just before a CR, which nobody copies, and the next part
// begins just after it, as after any line break. Cut there, a converter
// meets the part's end where the whole input would have given it that CR:
// at the end of a line's text or of its run of spaces, both of which the CR
// would have ended alike. A line of LFs only is different: its LFs are
// dropped, so the converter would still be waiting for the line to begin.
// Such a line, and an empty one, shows only as its break, which a
// converter gives as well when its input ends where a line would begin: the
// part then ends just after the CR before that line, and the next part
// begins after the line's own CR.
//
// Every part begins where a line begins, so the part holds the whole of its
// last line, and the cut can say what that line was for the TAB rule: the
// next part begins after a heading, after the title (which counts as one),
// or after a text line, and converts its first break exactly.
#pragma once

#include <cstddef>
#include <string_view>

#include "line_rules.hpp"

namespace qvxfer {

struct part_cut {
  std::size_t end = 0;   // the part is part[0, end); 0: no cut
  std::size_t next = 0;  // the next part begins at part[next], after a CR
  // The state the next part begins in: after the part's last line, which
  // counts as a heading for the TAB rule or not.
  rules::line_state next_start;
};

// The last cut in `part`, which begins where a line begins and, when
// `first` is set, where the outline begins (so its first line, unless a
// heading, is the title). {} when `part` has no CR at which it may end.
[[nodiscard]] constexpr part_cut find_part_cut(std::string_view part, bool first) {
  for (std::size_t at = part.size(); at-- > 1;) {
    if (part[at] != rules::cr) continue;
    std::size_t before = at - 1;
    while (before != 0 && part[before] == rules::lf) --before;
    // LFs right after a CR are a line's lead: that line, a text line, shows
    // only as its break, which the part gives by ending after that CR.
    if (part[before] == rules::cr) return {before + 1, at + 1, rules::line_state::after_line(false)};
    // LFs after any other byte are text, which ends at the part's end as
    // at the CR. The line's first byte after its lead tells a heading; the
    // line state tells whether a line that begins the outline is the title,
    // which counts as one.
    if (part[before] != rules::lf) {
      const std::size_t line = part.find_last_of(rules::cr, at - 1) + 1;  // npos + 1 == 0
      const std::size_t text = part.find_first_not_of(rules::lf, line);
      rules::line_state state = first && line == 0 ? rules::line_state() : rules::line_state::after_line(false);
      state.begin_line(part[text] == rules::space);
      return {at, at + 1, state};
    }
  }
  return {};
}

}  // namespace qvxfer
