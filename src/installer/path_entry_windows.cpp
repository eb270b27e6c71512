// path_entry.exe: the installer's helper for PATH, run by the NSIS
// installer and uninstaller from their temporary folder. NSIS reads and
// writes registry strings through buffers of 1,024 characters and cuts a
// longer PATH, losing the user's entries; this reads the value whole, at
// any length, edits it as path_list.hpp says, and writes it back with its
// own registry type (REG_EXPAND_SZ stays REG_EXPAND_SZ), then tells running
// programs (Explorer) that the environment changed, so that new consoles
// see it.
//
// usage: path_entry add user|machine FOLDER
//        path_entry remove user|machine FOLDER [created]
// "user" is HKCU\Environment, "machine" the system's environment (HKLM).
// Exit status: add: 0 added, 3 added as a new value (there was none), 1
// already there (nothing written); remove: 0 removed, 1 not there (nothing
// written), and with "created" a value left empty is deleted; 2 when the
// registry could not be read or written, or the command line is not one of
// these.
#include <windows.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "path_list.hpp"

namespace {

constexpr int done = 0;
constexpr int unchanged = 1;
constexpr int failed = 2;
constexpr int created_value = 3;
constexpr wchar_t value_name[] = L"Path";

// The PATH value as stored: its characters, its type, and whether its data
// ended with a terminating NUL (written back the same way).
struct stored_path {
  bool exists = false;
  DWORD type = REG_EXPAND_SZ;
  std::u16string text;
  bool terminated = true;
};

// Reads the value whole, however long: the size asked for first, then
// again while it grows between the calls.
bool read_path(HKEY key, stored_path& path) {
  std::vector<BYTE> data;
  DWORD size = 0;
  LONG status = RegQueryValueExW(key, value_name, nullptr, &path.type, nullptr, &size);
  while (status == ERROR_SUCCESS || status == ERROR_MORE_DATA) {
    data.resize(size);
    status = RegQueryValueExW(key, value_name, nullptr, &path.type, data.data(), &size);
    if (status == ERROR_SUCCESS) break;
  }
  if (status == ERROR_FILE_NOT_FOUND) return true;  // no PATH yet
  if (status != ERROR_SUCCESS) return false;
  // Anything but a string (or half a character) is not edited.
  if ((path.type != REG_SZ && path.type != REG_EXPAND_SZ) || size % 2 != 0) return false;
  path.exists = true;
  path.text.assign(reinterpret_cast<const char16_t*>(data.data()), size / 2);
  path.terminated = !path.text.empty() && path.text.back() == u'\0';
  if (path.terminated) path.text.pop_back();
  return true;
}

bool write_path(HKEY key, const stored_path& path) {
  std::u16string data = path.text;
  if (path.terminated) data.push_back(u'\0');
  return RegSetValueExW(key, value_name, 0, path.type, reinterpret_cast<const BYTE*>(data.data()),
                        static_cast<DWORD>(data.size() * sizeof(char16_t))) == ERROR_SUCCESS;
}

// New consoles started from Explorer take their environment from its copy,
// which it reloads on this message.
void announce_change() {
  DWORD_PTR result = 0;
  SendMessageTimeoutW(HWND_BROADCAST, WM_SETTINGCHANGE, 0, reinterpret_cast<LPARAM>(L"Environment"),
                      SMTO_ABORTIFHUNG, 5000, &result);
}

int edit(bool add, bool machine, std::u16string_view folder, bool remove_created) {
  HKEY key = nullptr;
  const HKEY root = machine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
  const wchar_t* subkey = machine ? L"SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment" : L"Environment";
  if (RegCreateKeyExW(root, subkey, 0, nullptr, 0, KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr, &key, nullptr) !=
      ERROR_SUCCESS) {
    return failed;
  }
  int status = unchanged;
  stored_path path;
  if (!read_path(key, path)) {
    status = failed;
  } else if (add) {
    if (const std::optional<std::u16string> added = qvxfer::installer::with_folder(path.text, folder)) {
      const bool was_there = path.exists;
      path.text = *added;
      status = !write_path(key, path) ? failed : was_there ? done : created_value;
    }
  } else if (path.exists) {
    if (const std::optional<std::u16string> removed = qvxfer::installer::without_folder(path.text, folder)) {
      path.text = *removed;
      const bool deleted = remove_created && path.text.empty();
      const bool written = deleted ? RegDeleteValueW(key, value_name) == ERROR_SUCCESS : write_path(key, path);
      status = written ? done : failed;
    }
  }
  RegCloseKey(key);
  if (status == done || status == created_value) announce_change();
  return status;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 4 || argc > 5) return failed;
  const std::wstring_view command = argv[1];
  const std::wstring_view scope = argv[2];
  const std::wstring_view folder = argv[3];
  const bool created = argc == 5 && std::wstring_view(argv[4]) == L"created";
  if ((command != L"add" && command != L"remove") || (scope != L"user" && scope != L"machine") ||
      folder.empty() || (argc == 5 && (!created || command != L"remove"))) {
    return failed;
  }
  return edit(command == L"add", scope == L"machine", {reinterpret_cast<const char16_t*>(folder.data()), folder.size()},
              created);
}
