// A file's name as the page shows it: a name that holds a line break, an
// escape or another control character cannot forge a row or move the
// reader's cursor, and names as they are (spaces, accents, CJK) are shown
// unchanged. The same form as the tool's reports (shownName here and
// shown_name in src/messages/shown_name.cpp are the one rule, written
// once for each language): ls -b's, but for the backslash, which is shown
// as it is (Windows' separator). assemble.mjs inlines this file into the
// page's script.

// The code points above ASCII escaped though a name may hold them, each
// range inclusive: the tool's escaped_points (src/messages/shown_name.cpp),
// and the lone surrogates, which UTF-8 cannot hold, as their WTF-8 bytes.
const SHOWN_ESCAPED_RANGES = [
  [0x0080, 0x009f], // C1 controls
  [0x061c, 0x061c], // Arabic letter mark
  [0x200b, 0x200f], // zero width space, non-joiner, joiner; the left-to-right and right-to-left marks
  [0x2028, 0x202e], // line and paragraph separators; embeddings, pop, overrides
  [0x2066, 0x2069], // isolates and their pop
  [0xfeff, 0xfeff], // zero width no-break space (byte order mark)
  [0xd800, 0xdfff], // lone surrogates
];

// The controls that have a letter of their own, by code point.
const SHOWN_CONTROL_LETTERS = new Map([
  [0x07, '\\a'], [0x08, '\\b'], [0x09, '\\t'], [0x0a, '\\n'], [0x0b, '\\v'], [0x0c, '\\f'], [0x0d, '\\r'],
]);

// A byte as a backslash and its three octal digits: \033.
const octalByte = (byte) => `\\${byte.toString(8).padStart(3, '0')}`;

// Each byte of the UTF-8 (or WTF-8) form of `point` (U+0080..U+FFFF) in
// octal: \302\233 for U+009B, \342\200\256 for U+202E.
const octalUtf8 = (point) =>
  point < 0x800
    ? octalByte(0xc0 | (point >> 6)) + octalByte(0x80 | (point & 0x3f))
    : octalByte(0xe0 | (point >> 12)) + octalByte(0x80 | ((point >> 6) & 0x3f)) + octalByte(0x80 | (point & 0x3f));

// `name` (a UTF-16 string) with every code point the tool would escape in
// its UTF-8 bytes escaped: \a \b \t \n \v \f \r for those controls, the
// octal of the byte for the other controls below 0x20 and for 0x7F, the
// octal of each of its two UTF-8 bytes for a C1 control (U+0080..U+009F:
// \302\233), the octal of the three bytes of its WTF-8 form for a lone
// surrogate, which UTF-8 cannot hold (\355\240\200), and of its UTF-8 form
// for the line and paragraph separators U+2028 and U+2029 (\342\200\250),
// the bidirectional controls (U+061C, U+200E, U+200F, U+202A..U+202E,
// U+2066..U+2069), which reorder what follows them, and the zero-width
// characters (U+200B..U+200D, U+FEFF), which make two names look alike.
// A browser gives a name that was not UTF-8 on disk with U+FFFD in place of
// the bad bytes: that is shown as it is.
function shownName(name) {
  let shown = '';
  for (const character of name) {
    const point = character.codePointAt(0);
    if (SHOWN_CONTROL_LETTERS.has(point)) {
      shown += SHOWN_CONTROL_LETTERS.get(point);
    } else if (point < 0x20 || point === 0x7f) {
      shown += octalByte(point);
    } else if (SHOWN_ESCAPED_RANGES.some(([first, last]) => point >= first && point <= last)) {
      shown += octalUtf8(point);
    } else {
      shown += character;
    }
  }
  return shown;
}
