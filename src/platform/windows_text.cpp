// WTF-8 and UTF-16, converted by hand: the system's converters replace an
// unpaired surrogate, which would make such a name impossible to open.
#include "windows_text.hpp"

#include <cstdint>

namespace qvxfer::platform::windows {

namespace {

bool is_high_surrogate(char32_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool is_low_surrogate(char32_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

void append_utf16(std::u16string& out, char32_t c) {
  if (c < 0x10000) {
    out += static_cast<char16_t>(c);
  } else {
    c -= 0x10000;
    out += static_cast<char16_t>(0xD800 | (c >> 10));
    out += static_cast<char16_t>(0xDC00 | (c & 0x3FF));
  }
}

}  // namespace

std::string to_wtf8(std::u16string_view utf16) {
  std::string out;
  for (std::size_t i = 0; i < utf16.size(); ++i) {
    char32_t c = utf16[i];
    if (is_high_surrogate(c) && i + 1 < utf16.size() && is_low_surrogate(utf16[i + 1])) {
      c = 0x10000 + ((c - 0xD800) << 10) + (utf16[++i] - 0xDC00);
    }
    append_utf8(out, c);  // an unpaired surrogate as its own three bytes
  }
  return out;
}

std::u16string to_utf16(std::string_view wtf8) {
  constexpr char32_t replacement = 0xFFFD;
  std::u16string out;
  for (std::size_t i = 0; i < wtf8.size();) {
    const auto lead = static_cast<std::uint8_t>(wtf8[i]);
    // C0, C1 and F5 to FF never lead a well-formed sequence, nor does a
    // continuation byte.
    const std::size_t length = lead < 0x80                   ? 1
                               : lead >= 0xF5                ? 0
                               : lead >= 0xF0                ? 4
                               : lead >= 0xE0                ? 3
                               : lead >= 0xC2                ? 2
                                                             : 0;
    if (length == 0 || i + length > wtf8.size()) {
      append_utf16(out, lead < 0x80 ? lead : replacement);
      ++i;
      continue;
    }
    char32_t c = length == 1 ? lead : lead & (0x7F >> length);
    bool valid = true;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<std::uint8_t>(wtf8[i + k]);
      valid = valid && (next & 0xC0) == 0x80;
      c = (c << 6) | (next & 0x3F);
    }
    // Overlong forms and values past U+10FFFF are not well formed; encoded
    // surrogates are, in WTF-8.
    constexpr char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (!valid || c < smallest[length] || c > 0x10FFFF) {
      append_utf16(out, replacement);
      ++i;
      continue;
    }
    append_utf16(out, c);
    i += length;
  }
  return out;
}

}  // namespace qvxfer::platform::windows
