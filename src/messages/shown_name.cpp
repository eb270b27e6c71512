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

// The code point of the well-formed UTF-8 `sequence` (two to four bytes).
char32_t code_point(std::string_view sequence) {
  const auto lead = static_cast<unsigned char>(sequence[0]);
  char32_t point = lead & (sequence.size() == 2 ? 0x1Fu : sequence.size() == 3 ? 0x0Fu : 0x07u);
  for (const char part : sequence.substr(1)) point = (point << 6) | (static_cast<unsigned char>(part) & 0x3Fu);
  return point;
}

// The code points above ASCII that are escaped though well formed, each
// range inclusive: the C1 controls, which a terminal may act on as on ESC;
// the bidirectional controls (the Arabic letter mark, the marks and the
// embeddings, overrides and isolates), which reorder what follows them on
// the line, so that "report\u202Elif.exe.fil" shows as another name; the
// zero-width characters, which make two names look alike; and Unicode's
// line and paragraph separators, at which editors and browsers break a
// line. web/shown_name.js escapes the same.
constexpr struct {
  char32_t first;
  char32_t last;
} escaped_points[] = {
    {0x0080, 0x009F},  // C1 controls
    {0x061C, 0x061C},  // Arabic letter mark
    {0x200B, 0x200F},  // zero width space, non-joiner, joiner; left-to-right and right-to-left marks
    {0x2028, 0x202E},  // line and paragraph separators; embeddings, pop, overrides
    {0x2066, 0x2069},  // isolates and their pop
    {0xFEFF, 0xFEFF},  // zero width no-break space (byte order mark)
};

// Whether the well-formed `sequence` is one of escaped_points.
bool is_escaped_point(std::string_view sequence) {
  const char32_t point = code_point(sequence);
  for (const auto& range : escaped_points) {
    if (point >= range.first && point <= range.last) return true;
  }
  return false;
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
    } else if (is_escaped_point(name.substr(i, length))) {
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
