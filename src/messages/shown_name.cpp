// The escaping of shown names: a byte at a time below 0x80, a UTF-8
// sequence at a time above, each sequence checked whole before it is
// passed on as it is. The page shows names by the same rule, in its own
// JavaScript (web/shown_name.js).
#include "shown_name.hpp"

#include <cstddef>

namespace qvxfer::messages {

namespace {

void append_octal(std::string& shown, unsigned char byte) {
  shown += '\\';
  shown += static_cast<char>('0' + (byte >> 6));
  shown += static_cast<char>('0' + ((byte >> 3) & 7));
  shown += static_cast<char>('0' + (byte & 7));
}

// The length of the well-formed UTF-8 sequence of two to four bytes that
// starts `text`, or 0 where none does (RFC 3629's table of well-formed
// sequences: the second byte's range depends on the first).
std::size_t sequence_length(std::string_view text) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  std::size_t length = 0;
  unsigned char second_low = 0x80;
  unsigned char second_high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) second_low = 0xA0;   // no overlong form
    if (lead == 0xED) second_high = 0x9F;  // no surrogate
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) second_low = 0x90;   // no overlong form
    if (lead == 0xF4) second_high = 0x8F;  // nothing above U+10FFFF
  } else {
    return 0;
  }
  if (text.size() < length || byte(1) < second_low || byte(1) > second_high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
  }
  return length;
}

// Whether the well-formed `sequence` is a C1 control (U+0080 to U+009F),
// which a terminal may act on as on ESC, or U+2028 or U+2029, Unicode's
// line and paragraph separators, at which editors and browsers break a
// line.
bool is_control_or_separator(std::string_view sequence) {
  return (sequence.size() == 2 && sequence[0] == '\xC2' && static_cast<unsigned char>(sequence[1]) <= 0x9F) ||
         sequence == "\xE2\x80\xA8" || sequence == "\xE2\x80\xA9";
}

}  // namespace

std::string shown_name(std::string_view name) {
  static constexpr std::string_view named_controls = "abtnvfr";  // 0x07 to 0x0D
  std::string shown;
  shown.reserve(name.size());
  for (std::size_t i = 0; i < name.size();) {
    const auto byte = static_cast<unsigned char>(name[i]);
    if (byte >= 0x20 && byte < 0x7F) {
      shown += name[i++];
    } else if (byte >= 0x07 && byte <= 0x0D) {
      shown += '\\';
      shown += named_controls[byte - 0x07];
      ++i;
    } else if (byte < 0x80) {
      append_octal(shown, byte);
      ++i;
    } else if (const std::size_t length = sequence_length(name.substr(i)); length == 0) {
      append_octal(shown, byte);
      ++i;
    } else if (is_control_or_separator(name.substr(i, length))) {
      for (const char part : name.substr(i, length)) append_octal(shown, static_cast<unsigned char>(part));
      i += length;
    } else {
      shown.append(name.substr(i, length));
      i += length;
    }
  }
  return shown;
}

}  // namespace qvxfer::messages
