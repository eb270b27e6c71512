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

// Every byte outside a well-formed sequence becomes one U+FFFD, and the
// bytes after it are read afresh.
TEST(windows_names, malformed_bytes_become_replacement_characters) {
  struct malformed_case {
    const char* what;
    std::string wtf8;
    std::u16string utf16;
  };
  const malformed_case cases[] = {
      {"a byte that never appears", "a\xFF" "b", u"a\uFFFDb"},
      {"lead F5, as of a 3-byte form", "\xF5\x80\x80", u"\uFFFD\uFFFD\uFFFD"},
      {"lead F7, as of a 4-byte form", "\xF7\xBF\xBF\xBF", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"lead F8", "\xF8\x88\x80\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"lead FC", "\xFC\x80", u"\uFFFD\uFFFD"},
      {"lead FF before a 3-byte tail", "\xFF\xBF\xBF", u"\uFFFD\uFFFD\uFFFD"},
      {"lead FE then ASCII", "\xFEx", u"\uFFFDx"},
      {"a lone continuation byte", "\x80x", u"\uFFFDx"},
      {"overlong 2-byte (C0)", "\xC0\xAF", u"\uFFFD\uFFFD"},
      {"overlong 2-byte (C1)", "\xC1\xBF", u"\uFFFD\uFFFD"},
      {"overlong 3-byte", "\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},
      {"overlong 4-byte", "\xF0\x8F\xBF\xBF", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"past U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"2-byte form cut short", "\xCE", u"\uFFFD"},
      {"3-byte form cut short", "\xE2\x82", u"\uFFFD\uFFFD"},
      {"4-byte form cut short", "\xF0\x9F\x93", u"\uFFFD\uFFFD\uFFFD"},
      {"3-byte form broken by ASCII", "\xE2x\xAC", u"\uFFFDx\uFFFD"},
      {"largest valid, then F5", "\xF4\x8F\xBF\xBF\xF5", std::u16string{0xDBFF, 0xDFFF, 0xFFFD}},
      // Surrogates, paired or not, are WTF-8's way of carrying unpaired
      // UTF-16 units: kept, never replaced.
      {"encoded lone surrogate", "\xED\xBF\xBF", std::u16string{0xDFFF}},
  };
  for (const malformed_case& c : cases) EXPECT_EQ(to_utf16(c.wtf8), c.utf16) << c.what;
}

}  // namespace
