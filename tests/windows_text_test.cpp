// Windows names as the tool carries them: UTF-16 to WTF-8 and back must
// keep every name Windows can hold, unpaired surrogates included, and print
// well-formed names as plain UTF-8. Plain C++, so it runs on every host.
#include <gtest/gtest.h>

#include <string>

#include "windows_text.hpp"

namespace {

using qvxfer::platform::windows::to_utf16;
using qvxfer::platform::windows::to_wtf8;

TEST(windows_names, round_trip_through_wtf8) {
  struct name_case {
    const char* what;
    std::u16string utf16;
    std::string wtf8;
  };
  const name_case cases[] = {
      {"ascii", u"in put.fil", "in put.fil"},
      {"greek", u"\u03A9mega.fil", "\xCE\xA9mega.fil"},
      {"cjk", u"\u7B14\u8BB0", "\xE7\xAC\x94\xE8\xAE\xB0"},
      {"emoji, a surrogate pair", u"\U0001F4DD", "\xF0\x9F\x93\x9D"},
      {"unpaired high surrogate", std::u16string{0xD800, u'x'}, "\xED\xA0\x80x"},
      {"unpaired low surrogate", std::u16string{u'x', 0xDC00}, "x\xED\xB0\x80"},
      {"low before high", std::u16string{0xDC00, 0xD800}, "\xED\xB0\x80\xED\xA0\x80"},
  };
  for (const name_case& c : cases) {
    EXPECT_EQ(to_wtf8(c.utf16), c.wtf8) << c.what;
    EXPECT_EQ(to_utf16(c.wtf8), c.utf16) << c.what;
  }
}

TEST(windows_names, malformed_bytes_become_replacement_characters) {
  EXPECT_EQ(to_utf16("a\xFF" "b"), u"a\uFFFDb");
  EXPECT_EQ(to_utf16("\xC0\xAF"), u"\uFFFD\uFFFD");          // overlong
  EXPECT_EQ(to_utf16("\xE2\x82"), u"\uFFFD\uFFFD");          // cut short
  EXPECT_EQ(to_utf16("\xF4\x90\x80\x80"), u"\uFFFD\uFFFD\uFFFD\uFFFD");  // past U+10FFFF
}

}  // namespace
