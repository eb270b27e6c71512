// Windows names in the tool's own terms: the tool handles every name as a
// byte string, and on Windows that string is the UTF-16 name in WTF-8 (UTF-8
// that also carries an unpaired surrogate, which NTFS names may hold), so
// that every name Windows can hold survives the round trip and prints as
// UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace qvxfer::platform::windows {

// UTF-16 (wchar_t on Windows) to WTF-8.
[[nodiscard]] std::string to_wtf8(std::u16string_view utf16);

// WTF-8 back to UTF-16. A byte that does not belong to a well-formed
// sequence becomes U+FFFD.
[[nodiscard]] std::u16string to_utf16(std::string_view wtf8);

}  // namespace qvxfer::platform::windows
