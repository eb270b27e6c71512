// Where a part of an outline cut into parts ends, where the next begins,
// and whether it begins after a line that counts as a heading: the cut
// alone, on a table of the lines a part can end with. The conversion in
// parts is checked against the reference in convert_test.cpp.
#include <gtest/gtest.h>

#include <string_view>

#include "part_cut.hpp"

namespace {

struct cut_case {
  const char* what;
  std::string_view part;
  bool first;  // the part begins the outline
  std::size_t end;
  std::size_t next;
  bool next_after_heading;  // the next part begins after a line that counts as a heading
};

TEST(part_cut, ends_before_the_last_line_break_it_may_and_says_how_the_next_part_begins) {
  const cut_case cases[] = {
      {"a text line", "ab\rcd\rxy", false, 5, 6, false},
      {"a heading", "ab\r  cd\rxy", false, 7, 8, true},
      {"a heading's spaces alone", "ab\r   \rxy", false, 6, 7, true},
      {"a text line after leading LFs", "ab\r\n\ncd\rxy", false, 7, 8, false},
      {"a heading after leading LFs", "ab\r\n\n  cd\rxy", false, 9, 10, true},
      {"LFs inside a text line are text", "ab\rc\n\nd\rxy", false, 7, 8, false},
      {"a line of LFs only: after the CR before it", "ab\r\n\n\rxy", false, 3, 6, false},
      {"an empty line (CR CR): after the first CR", "ab\r\rxy", false, 3, 4, false},
      {"the title", "T\rxy", true, 1, 2, true},
      {"the title after leading LFs", "\n\nT\rxy", true, 3, 4, true},
      {"a first line that is not the outline's", "T\rxy", false, 1, 2, false},
      {"a line after the title", "T\rab\rxy", true, 4, 5, false},
      {"no CR at all", "abc", false, 0, 0, false},
      {"a CR only at the part's start", "\rabc", false, 0, 0, false},
      {"LFs only before the only CR", "\n\n\rxy", false, 0, 0, false},
  };
  for (const cut_case& c : cases) {
    const qvxfer::part_cut got = qvxfer::find_part_cut(c.part, c.first);
    EXPECT_EQ(got.end, c.end) << c.what;
    EXPECT_EQ(got.next, c.next) << c.what;
    if (c.end == 0) continue;
    // The next part begins with a line open, whose break is still to come.
    EXPECT_TRUE(got.next_start.line_open()) << c.what;
    EXPECT_EQ(got.next_start.last_was_heading(), c.next_after_heading) << c.what;
  }
}

}  // namespace
