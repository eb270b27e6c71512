// The tests' window on the PATH value the installer edits, under Wine: its
// registry type and raw bytes, read or written exactly, for comparisons
// byte for byte (reg.exe prints the value in its own form).
//
// usage: windows_path_value get user|machine      prints "TYPE HEX", or "absent"
//        windows_path_value set user|machine TYPE HEX
//        windows_path_value delete user|machine
#include <windows.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace {

HKEY open_environment(std::wstring_view scope) {
  HKEY key = nullptr;
  const bool machine = scope == L"machine";
  const HKEY root = machine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
  const wchar_t* subkey = machine ? L"SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment" : L"Environment";
  if (RegCreateKeyExW(root, subkey, 0, nullptr, 0, KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr, &key, nullptr) !=
      ERROR_SUCCESS) {
    return nullptr;
  }
  return key;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 3) return 2;
  const std::wstring_view command = argv[1];
  const HKEY key = open_environment(argv[2]);
  if (key == nullptr) return 2;
  if (command == L"get" && argc == 3) {
    DWORD type = 0;
    DWORD size = 0;
    LONG status = RegQueryValueExW(key, L"Path", nullptr, &type, nullptr, &size);
    if (status == ERROR_FILE_NOT_FOUND) {
      std::puts("absent");
      return 0;
    }
    std::vector<unsigned char> data(size);
    status = RegQueryValueExW(key, L"Path", nullptr, &type, data.data(), &size);
    if (status != ERROR_SUCCESS) return 2;
    std::printf("%lu ", static_cast<unsigned long>(type));
    for (DWORD i = 0; i < size; ++i) std::printf("%02x", data[i]);
    std::puts("");
    return 0;
  }
  if (command == L"set" && argc == 5) {
    const DWORD type = static_cast<DWORD>(std::wcstoul(argv[3], nullptr, 10));
    const std::wstring_view hex = argv[4];
    std::vector<unsigned char> data;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
      data.push_back(static_cast<unsigned char>(std::wcstoul(std::wstring(hex.substr(i, 2)).c_str(), nullptr, 16)));
    }
    return RegSetValueExW(key, L"Path", 0, type, data.data(), static_cast<DWORD>(data.size())) == ERROR_SUCCESS ? 0 : 2;
  }
  if (command == L"delete" && argc == 3) {
    const LONG status = RegDeleteValueW(key, L"Path");
    return status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND ? 0 : 2;
  }
  return 2;
}
