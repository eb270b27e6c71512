// How a name from disk or the command line is shown in a batch's report,
// so that no name can forge a line or move a terminal's cursor, reorder
// what a reader sees or hide a character: one outline is always one line,
// whatever its name holds, and shows as the bytes it is made of.
#pragma once

#include <string>
#include <string_view>

namespace qvxfer::messages {

// `name` as the batch shows it: its bytes, but that the controls BEL to CR
// (0x07 to 0x0D) are shown as \a \b \t \n \v \f \r; every other byte below
// 0x20, 0x7F, each byte of a C1 control (U+0080 to U+009F), of the
// line and paragraph separators U+2028 and U+2029, of a bidirectional
// control (U+061C, U+200E, U+200F, U+202A to U+202E, U+2066 to U+2069) and
// of a zero-width character (U+200B to U+200D, U+FEFF), and each byte
// that is not part of a well-formed UTF-8 sequence (no overlong form, no
// surrogate, nothing above U+10FFFF, no truncated sequence) as a backslash
// and three octal digits (\033, \302\233, \342\200\250, \342\200\256,
// \377). Everything
// else (spaces, accents, CJK, and the backslash, which is Windows'
// separator) is shown as it is. This is `ls -b`'s form but for the
// backslash.
[[nodiscard]] std::string shown_name(std::string_view name);

}  // namespace qvxfer::messages
