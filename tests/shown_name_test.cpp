// The form in which a batch shows names: controls and bytes that are not
// well-formed UTF-8 escaped, everything else as it is. Plain C++, so it
// runs on every host.
#include <gtest/gtest.h>

#include <string>

#include "shown_name.hpp"

namespace {

using qvxfer::messages::shown_name;

// Each row's whole result must match exactly. Controls with a C letter form use it; other bytes to
// be escaped become a backslash and three octal digits, so 0x1B, which is 27, shows as \033.
// Characters of several bytes are escaped byte by byte: C2 80 gives \302\200.
TEST(shown_name, escapes_what_could_forge_a_line_and_nothing_else) {
  struct name_case {
    const char* what;
    // Held with its length, since the row of other C0 controls starts with a NUL: taken as a C
    // string, that name would be empty.
    std::string name;
    // A doubled backslash in these literals is one character of output. Backslashes in names are
    // left alone, so a real backslash and a letter can show the same as a control.
    std::string shown;
  };
  // A \x escape takes every hex digit that follows, so text after one must start with another
  // character or a new literal. Escaped ranges are tested with their neighbours: E2 80 A8 and A9
  // are escaped, A7 and AF are not.
  const name_case cases[] = {
      {"plain", "notes/a b.fil", "notes/a b.fil"},
      {"empty", "", ""},
      {"backslash, Windows' separator", "notes\\a.fil", "notes\\a.fil"},
      {"named controls", "\a\b\t\n\v\f\r", "\\a\\b\\t\\n\\v\\f\\r"},
      {"a forged line", "x\nFailed <q.fil>: cannot be opened\nz.fil",
       "x\\nFailed <q.fil>: cannot be opened\\nz.fil"},
      {"other C0 controls", std::string("\0\x01\x06\x0E\x1B\x1F", 6), "\\000\\001\\006\\016\\033\\037"},
      {"DEL", "a\x7F", "a\\177"},
      {"accent", "caf\xC3\xA9.fil", "caf\xC3\xA9.fil"},
      {"CJK", "\xE7\xAC\x94\xE8\xAE\xB0.fil", "\xE7\xAC\x94\xE8\xAE\xB0.fil"},
      {"four bytes, the last code point", "\xF0\x9F\x93\x9D \xF4\x8F\xBF\xBF", "\xF0\x9F\x93\x9D \xF4\x8F\xBF\xBF"},
      {"U+00A0, just past C1", "\xC2\xA0", "\xC2\xA0"},
      {"C1 controls", "\xC2\x80 \xC2\x9B[2J \xC2\x9F", "\\302\\200 \\302\\233[2J \\302\\237"},
      {"line and paragraph separators, and their neighbours as they are",
       "\xE2\x80\xA7\xE2\x80\xA8\xE2\x80\xA9\xE2\x80\xAF", "\xE2\x80\xA7\\342\\200\\250\\342\\200\\251\xE2\x80\xAF"},
      {"bidirectional controls, the ones of two bytes and of three",
       "report\xE2\x80\xAElif.exe.fil \xD8\x9C \xE2\x80\x8E\xE2\x80\x8F \xE2\x80\xAA\xE2\x80\xAD \xE2\x81\xA6\xE2\x81\xA9",
       "report\\342\\200\\256lif.exe.fil \\330\\234 \\342\\200\\216\\342\\200\\217 "
       "\\342\\200\\252\\342\\200\\255 \\342\\201\\246\\342\\201\\251"},
      {"zero-width characters", "zero\xE2\x80\x8Bwidth \xE2\x80\x8C\xE2\x80\x8D \xEF\xBB\xBF.fil",
       "zero\\342\\200\\213width \\342\\200\\214\\342\\200\\215 \\357\\273\\277.fil"},
      {"the neighbours of every escaped range, as they are",
       "\xD8\x9B\xD8\x9D \xE2\x80\x8A\xE2\x80\x90 \xE2\x81\xA5\xE2\x81\xAA \xEF\xBB\xBE\xEF\xBC\x80",
       "\xD8\x9B\xD8\x9D \xE2\x80\x8A\xE2\x80\x90 \xE2\x81\xA5\xE2\x81\xAA \xEF\xBB\xBE\xEF\xBC\x80"},
      {"a lone continuation byte", "a\x80z", "a\\200z"},
      {"bytes never in UTF-8", "\xC0\xC1\xF5\xFF", "\\300\\301\\365\\377"},
      {"overlong slash, two bytes", "\xC0\xAF", "\\300\\257"},
      {"overlong, three bytes", "\xE0\x80\xAF", "\\340\\200\\257"},
      {"overlong, four bytes", "\xF0\x80\x80\xAF", "\\360\\200\\200\\257"},
      {"surrogates", "\xED\xA0\x80 \xED\xBF\xBF", "\\355\\240\\200 \\355\\277\\277"},
      {"just below the surrogates", "\xED\x9F\xBF", "\xED\x9F\xBF"},
      {"above U+10FFFF", "\xF4\x90\x80\x80", "\\364\\220\\200\\200"},
      {"truncated at the end", "a\xE7\xAC", "a\\347\\254"},
      {"truncated before ASCII", "\xE7\xAC.fil", "\\347\\254.fil"},
      {"truncated four bytes", "\xF0\x9F\x93", "\\360\\237\\223"},
      {"a lead byte before a lead byte", "\xC3\xC3\xA9", "\\303\xC3\xA9"},
  };
  // EXPECT_EQ lets the loop go on, so one run reports each row that fails, by its label.
  for (const name_case& c : cases) EXPECT_EQ(shown_name(c.name), c.shown) << c.what;
}

}  // namespace
