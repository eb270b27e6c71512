// The installer's PATH edit: the folder added once at the end, found under
// any case, trailing separator or quotes, and taken out again so that the
// value is the one before the install, byte for byte, its empty entries and
// its order kept. Plain C++: runs on every host.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "path_list.hpp"

namespace {

using namespace std::string_literals;
using qvxfer::installer::same_folder;
using qvxfer::installer::with_folder;
using qvxfer::installer::without_folder;

// Has no trailing separator. The tables below spell this folder out in full in their expected
// values, so a change here means changing them too.
constexpr std::u16string_view folder = u"C:\\Program Files\\qvxfer";

TEST(path_list, an_added_folder_comes_off_leaving_the_value_as_it_was) {
  struct round_trip_case {
    const char* what;
    std::u16string path;
    std::u16string added;
  };
  // The s suffix builds these strings with their length, so text from the first NUL on is kept; a
  // plain literal converted to std::u16string would stop there. Where nothing stands before the
  // NUL, as in an empty value, the folder goes in without a ';'.
  const round_trip_case cases[] = {
      {"an empty value", u"", u"C:\\Program Files\\qvxfer"},
      {"one entry", u"C:\\Windows", u"C:\\Windows;C:\\Program Files\\qvxfer"},
      {"a trailing ';' keeps its empty entry", u"C:\\Windows;", u"C:\\Windows;;C:\\Program Files\\qvxfer"},
      {"empty entries inside", u"A;;B;", u"A;;B;;C:\\Program Files\\qvxfer"},
      {"only a ';'", u";", u";;C:\\Program Files\\qvxfer"},
      {"variables left unexpanded", u"%SystemRoot%\\system32;%USERPROFILE%\\bin",
       u"%SystemRoot%\\system32;%USERPROFILE%\\bin;C:\\Program Files\\qvxfer"},
      {"a longer folder of the same start", u"C:\\Program Files\\qvxfer2",
       u"C:\\Program Files\\qvxfer2;C:\\Program Files\\qvxfer"},
      {"other scripts' letters", u"C:\\\u03A9mega;D:\\\u7B14\u8BB0", u"C:\\\u03A9mega;D:\\\u7B14\u8BB0;C:\\Program Files\\qvxfer"},
      // Windows reads a value to its first NUL: a second terminator (as
      // some installers write it) stays after the entry added, which would
      // be invisible beyond it.
      {"a second terminating NUL", u"C:\\Windows\0"s, u"C:\\Windows;C:\\Program Files\\qvxfer\0"s},
      {"bytes after a NUL", u"A;B\0\0C"s, u"A;B;C:\\Program Files\\qvxfer\0\0C"s},
      {"only a NUL", u"\0"s, u"C:\\Program Files\\qvxfer\0"s},
  };
  for (const round_trip_case& c : cases) {
    const std::optional<std::u16string> added = with_folder(c.path, folder);
    // An assertion that ends the test, since the next lines dereference the optional.
    ASSERT_TRUE(added.has_value()) << c.what;
    EXPECT_EQ(*added, c.added) << c.what;
    EXPECT_EQ(with_folder(*added, folder), std::nullopt) << c.what << ": added twice";
    // An optional without a value never equals a string, so this also fails if the folder is not
    // found. For the empty value the result must be an empty string, not nullopt.
    EXPECT_EQ(without_folder(*added, folder), c.path) << c.what;
  }
}

TEST(path_list, a_long_value_is_kept_whole) {
  std::u16string path;
  while (path.size() < 4000) path += u"C:\\Tools\\folder" + std::u16string(1, static_cast<char16_t>(u'a' + path.size() % 26)) + u";";
  // Each piece is 17 characters, so the loop stops at 4012 and this cuts the last entry to
  // "C:\To". The value then ends inside an entry, with no ';' of its own.
  path.resize(4000);
  const std::optional<std::u16string> added = with_folder(path, folder);
  ASSERT_TRUE(added.has_value());
  // The 1 is the ';' put before the folder: 4000 + 1 + 23 = 4024.
  EXPECT_EQ(added->size(), path.size() + 1 + folder.size());
  EXPECT_EQ(without_folder(*added, folder), path);
}

TEST(path_list, a_folder_already_there_is_not_added) {
  // Matched to paths by index: a case added to one array needs its label at the same place in the
  // other, as the loop counts paths only.
  const char* const what[] = {"the same", "another case", "a trailing backslash", "in quotes", "first",
                              "between empty entries"};
  const std::u16string paths[] = {
      u"C:\\Windows;C:\\Program Files\\qvxfer",  u"C:\\Windows;c:\\PROGRAM FILES\\QVXFER;D:\\bin",
      u"C:\\Windows;C:\\Program Files\\qvxfer\\", u"\"C:\\Program Files\\qvxfer\";C:\\Windows",
      u"C:\\Program Files\\qvxfer;C:\\Windows",  u";;C:\\Program Files\\qvxfer/;;",
  };
  for (std::size_t i = 0; i < std::size(paths); ++i) {
    EXPECT_EQ(with_folder(paths[i], folder), std::nullopt) << what[i];
  }
}

TEST(path_list, only_the_folders_entry_comes_off) {
  struct removal_case {
    const char* what;
    std::u16string path;
    // nullopt means the folder was not found; an empty string means it was the only entry and came
    // off.
    std::optional<std::u16string> removed;
  };
  // One ';' goes with the entry, so the empty entries beside it stay: A, empty, folder, empty, B
  // becomes A, empty, empty, B, written "A;;;B". With the folder listed twice, the last one goes
  // and the first stays.
  const removal_case cases[] = {
      {"first, with the ';' after it", u"C:\\Program Files\\qvxfer;C:\\Windows;", u"C:\\Windows;"},
      {"in the middle, empty entries around it kept", u"A;;C:\\program files\\qvxfer\\;;B", u"A;;;B"},
      {"the last of two, as the installer appended it",
       u"C:\\Program Files\\qvxfer;B;C:\\Program Files\\qvxfer", u"C:\\Program Files\\qvxfer;B"},
      {"the only entry", u"C:\\Program Files\\qvxfer", u""},
      {"absent", u"C:\\Windows;C:\\Program Files\\qvxfer2;C:\\Program Files", std::nullopt},
      {"an empty value", u"", std::nullopt},
      {"before a second terminating NUL", u"C:\\Windows;C:\\Program Files\\qvxfer\0"s, u"C:\\Windows\0"s},
      {"only after a NUL, where Windows does not read it", u"C:\\Windows\0;C:\\Program Files\\qvxfer"s, std::nullopt},
  };
  for (const removal_case& c : cases) EXPECT_EQ(without_folder(c.path, folder), c.removed) << c.what;
}

TEST(path_list, folders_compare_as_windows_reads_them) {
  struct compare_case {
    std::u16string_view entry;
    std::u16string_view folder;
    bool same;
  };
  // A trailing separator is ignored except after a drive's colon, where "C:\" is the root and "C:"
  // the current folder on that drive. Two empty strings do not match, so an empty entry is never
  // taken for the folder.
  const compare_case cases[] = {
      {u"C:\\Tools", u"c:\\tools", true},       {u"C:\\Tools\\\\", u"C:\\Tools", true},
      {u"\"C:\\Tools\"", u"C:\\Tools\\", true},  {u"C:\\", u"C:", false},
      {u"C:\\", u"c:\\", true},                  {u"", u"", false},
      {u"C:\\Tool", u"C:\\Tools", false},        {u"C:\\\u00C9t\u00E9", u"C:\\\u00E9t\u00E9", false},
  };
  for (const compare_case& c : cases) {
    // The message narrows each UTF-16 unit to a char, so letters outside ASCII may print garbled;
    // the comparison itself sees the full strings.
    EXPECT_EQ(same_folder(c.entry, c.folder), c.same)
        << std::string(c.entry.begin(), c.entry.end()) << " against " << std::string(c.folder.begin(), c.folder.end());
  }
}

}  // namespace
