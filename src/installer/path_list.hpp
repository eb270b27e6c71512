// The installer's edit of the PATH value (the registry's, in UTF-16, as it
// is stored): one folder added at the end once, and that entry taken out
// again on uninstall, leaving every other byte of the value as it was. Plain
// C++, so that it is tested on every host; path_entry_windows.cpp reads and
// writes the registry around it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qvxfer::installer {

// Whether two PATH entries name the same folder, as Windows would read
// them: letters compared without regard to case (ASCII letters only: other
// scripts' folders compare exactly), a trailing backslash or slash and
// surrounding double quotes ignored. An empty entry names no folder.
[[nodiscard]] bool same_folder(std::u16string_view entry, std::u16string_view folder);

// Both read `path` as Windows does, to its first NUL, and keep whatever
// follows one (a second terminator) after the edited text.

// `path` with `folder` appended as its last entry, after a ';' (none when
// `path` is empty, so that no empty entry is made; a path that ends in ';'
// keeps its empty last entry, followed by the folder): what without_folder
// undoes byte for byte. None when an entry already names the folder.
[[nodiscard]] std::optional<std::u16string> with_folder(std::u16string_view path, std::u16string_view folder);

// `path` with the last entry that names `folder` taken out, with the ';'
// before it (after it, where it is the first entry): the inverse of
// with_folder. Every other entry, empty ones included, stays as it was, in
// its order. None when no entry names the folder.
[[nodiscard]] std::optional<std::u16string> without_folder(std::u16string_view path, std::u16string_view folder);

}  // namespace qvxfer::installer
