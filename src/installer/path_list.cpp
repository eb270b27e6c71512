// The PATH value's entries: adding the install folder once, and taking
// exactly that entry out again.
#include "path_list.hpp"

#include <cstddef>

namespace qvxfer::installer {

namespace {

// The folder an entry names, for comparing: without surrounding quotes
// and without trailing separators, except the one of a drive's root
// ("C:\").
std::u16string_view bare(std::u16string_view entry) {
  if (entry.size() >= 2 && entry.front() == u'"' && entry.back() == u'"') entry = entry.substr(1, entry.size() - 2);
  while (entry.size() > 1 && (entry.back() == u'\\' || entry.back() == u'/') &&
         !(entry.size() == 3 && entry[1] == u':')) {
    entry.remove_suffix(1);
  }
  return entry;
}

char16_t folded(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c; }

// Where the text Windows reads of a value ends: at its first NUL (a second
// terminator, as some installers write the value, or anything after one),
// else at its end. What follows is kept as it is, after the edited text.
std::size_t read_end(std::u16string_view path) {
  const std::size_t nul = path.find(u'\0');
  return nul == std::u16string_view::npos ? path.size() : nul;
}

}  // namespace

bool same_folder(std::u16string_view entry, std::u16string_view folder) {
  const std::u16string_view a = bare(entry);
  const std::u16string_view b = bare(folder);
  if (a.empty() || a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (folded(a[i]) != folded(b[i])) return false;
  }
  return true;
}

std::optional<std::u16string> with_folder(std::u16string_view value, std::u16string_view folder) {
  const std::u16string_view path = value.substr(0, read_end(value));
  std::size_t start = 0;
  while (true) {
    const std::size_t end = path.find(u';', start);
    if (same_folder(path.substr(start, end == std::u16string_view::npos ? end : end - start), folder)) {
      return std::nullopt;
    }
    if (end == std::u16string_view::npos) break;
    start = end + 1;
  }
  std::u16string added(path);
  if (!added.empty()) added += u';';
  added += folder;
  added += value.substr(path.size());
  return added;
}

std::optional<std::u16string> without_folder(std::u16string_view value, std::u16string_view folder) {
  const std::u16string_view path = value.substr(0, read_end(value));
  // The last match: the installer's entry was appended, after any the user
  // may have added by hand since.
  std::optional<std::size_t> found_start;
  std::size_t found_end = 0;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = path.find(u';', start);
    const std::size_t stop = end == std::u16string_view::npos ? path.size() : end;
    if (same_folder(path.substr(start, stop - start), folder)) {
      found_start = start;
      found_end = stop;
    }
    if (end == std::u16string_view::npos) break;
    start = end + 1;
  }
  if (!found_start) return std::nullopt;
  std::u16string removed(value);
  if (*found_start > 0) {
    removed.erase(*found_start - 1, found_end - *found_start + 1);  // with the ';' before it
  } else if (found_end < path.size()) {
    removed.erase(0, found_end + 1);  // the first entry, with the ';' after it
  } else {
    removed.erase(0, found_end);  // the only entry
  }
  return removed;
}

}  // namespace qvxfer::installer
