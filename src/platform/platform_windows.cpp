// Windows implementation of the system calls the tool needs, on the C
// runtime's descriptors: the facts and calls that the output's policy
// (file_io.cpp) rests on, the temporary file's cleanup on console events
// among them. Names come from the wide command line and are opened through
// the wide calls, so that any name is reached. Files are
// opened in binary mode; the console keeps the runtime's text mode, so its
// line breaks come out as CR LF.

// windows.h first: shellapi.h relies on its macros.
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <shellapi.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>
#include <string>

#include "platform.hpp"
#include "windows_file_id.hpp"
#include "windows_text.hpp"

namespace qvxfer::platform {

namespace {

std::wstring wide_name(const char* name) {
  const std::u16string utf16 = windows::to_utf16(name);
  return {utf16.begin(), utf16.end()};
}

HANDLE handle_of(int fd) { return reinterpret_cast<HANDLE>(_get_osfhandle(fd)); }

// A file on a disk, as opposed to a console, pipe or other device.
bool is_disk_file(int fd) { return GetFileType(handle_of(fd)) == FILE_TYPE_DISK; }

}  // namespace

std::vector<std::string> arguments(int argc, char** argv) {
  int count = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) return {argv + std::min(argc, 1), argv + argc};
  std::vector<std::string> names;
  for (int i = 1; i < count; ++i) {
    const std::wstring_view arg = wide[i];
    names.push_back(windows::to_wtf8({reinterpret_cast<const char16_t*>(arg.data()), arg.size()}));
  }
  LocalFree(wide);
  return names;
}

void prepare_process() {
  // Nothing to do: the runtime keeps descriptors 0 to 2 reserved even when
  // their handles are missing, and a vanished pipe reader is a failed write
  // here, never a signal.
}

bool is_help_option(std::string_view argument) {
  return argument == "--help" || argument == "-h" || argument == "/?";
}

int open_input(const char* name) {
  int fd = _wopen(wide_name(name).c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
  if (fd == -1) return -1;
  struct _stat64 st;
  if (_fstat64(fd, &st) != 0 || (st.st_mode & _S_IFMT) == _S_IFDIR) {
    _close(fd);
    return -1;
  }
  return fd;
}

bool reads_promptly(int fd) { return is_disk_file(fd); }

std::optional<std::uint64_t> file_size(int fd) {
  struct _stat64 st;
  if (_fstat64(fd, &st) != 0 || (st.st_mode & _S_IFMT) != _S_IFREG) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_size);
}

namespace {

// The temporary file that a console event must remove, published for the
// handler, which runs on a thread of its own. The file is open with
// FILE_SHARE_DELETE, so it can be removed while it is being written.
std::atomic<const wchar_t*> guarded_name{nullptr};
std::wstring guarded_storage;  // owns the name while it is guarded

BOOL WINAPI remove_temporary_on_event(DWORD) {
  if (const wchar_t* name = guarded_name.load()) DeleteFileW(name);
  return FALSE;  // the default handler then ends the process, as the event would have
}

bool is_device_name(const std::wstring& name) {
  // NUL, CON, COM1 and their kin name devices in every folder: the full
  // path shows them as \\.\NAME.
  wchar_t full[16];
  const DWORD length = GetFullPathNameW(name.c_str(), 16, full, nullptr);
  return length >= 4 && length < 16 && std::wstring_view(full, 4) == L"\\\\.\\";
}

// Whether the output may be replaced by a rename: an existing file on a
// disk, with one link, and neither a link itself nor read-only; or no file
// yet. Sets `same_as_input` when it is the input.
bool replaceable(const std::wstring& name, int input_fd, bool& same_as_input) {
  // A name with no file part names no file a rename could make.
  if (name.empty() || name.back() == L'\\' || name.back() == L'/' || name.back() == L':') return false;
  const DWORD attributes = GetFileAttributesW(name.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    return GetLastError() == ERROR_FILE_NOT_FOUND && !is_device_name(name);
  }
  if (attributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY)) {
    return false;
  }
  HANDLE existing = CreateFileW(name.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
  if (existing == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info;
  same_as_input = windows::same_file(existing, handle_of(input_fd));
  const bool single = GetFileType(existing) == FILE_TYPE_DISK && GetFileInformationByHandle(existing, &info) &&
                      info.nNumberOfLinks == 1;
  CloseHandle(existing);
  return single && !same_as_input;
}

// A name for the temporary file, unique enough for CREATE_NEW to settle it.
std::wstring temporary_name(const std::wstring& target, unsigned attempt) {
  const std::size_t slash = target.find_last_of(L"\\/:") + 1;  // npos + 1 == 0
  unsigned long long mix = GetTickCount64() * 6364136223846793005ull + GetCurrentProcessId() * 1442695040888963407ull +
                           attempt * 0x9E3779B97F4A7C15ull;
  std::wstring suffix;
  for (int i = 0; i < 6; ++i, mix /= 36) suffix += L"0123456789abcdefghijklmnopqrstuvwxyz"[mix % 36];
  return target.substr(0, slash) + L"." + target.substr(slash) + L"." + suffix;
}

int create_temporary_file(const std::wstring& target, output_file& file) {
  constexpr unsigned attempts = 100;
  for (unsigned attempt = 0; attempt < attempts; ++attempt) {
    const std::wstring name = temporary_name(target, attempt);
    HANDLE handle = CreateFileW(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
      if (GetLastError() == ERROR_FILE_EXISTS) continue;
      return -1;
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_BINARY);
    if (fd == -1) {
      CloseHandle(handle);
      DeleteFileW(name.c_str());
      return -1;
    }
    file.temporary = windows::to_wtf8({reinterpret_cast<const char16_t*>(name.data()), name.size()});
    guarded_storage = name;
    guarded_name.store(guarded_storage.c_str());
    static const bool handler_set = SetConsoleCtrlHandler(remove_temporary_on_event, TRUE);
    static_cast<void>(handler_set);
    return fd;
  }
  return -1;
}

}  // namespace

output_target examine_output(const char* name, int input_fd) {
  output_target target;
  target.path = name;
  target.replaceable = replaceable(wide_name(name), input_fd, target.same_as_input);
  return target;
}

int create_temporary(const output_target& target, output_file& file) {
  return create_temporary_file(wide_name(target.path.c_str()), file);
}

int open_in_place(const char* name) {
  return _wopen(wide_name(name).c_str(), _O_WRONLY | _O_CREAT | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
}

bool same_file(int fd, int input_fd) { return windows::same_file(handle_of(fd), handle_of(input_fd)); }

bool empty_in_place(int fd) { return !is_disk_file(fd) || _chsize(fd, 0) == 0; }

bool replace_output(const output_file& file) {
  if (file.temporary.empty()) return true;
  if (!MoveFileExW(wide_name(file.temporary.c_str()).c_str(), wide_name(file.target.c_str()).c_str(),
                   MOVEFILE_REPLACE_EXISTING)) {
    return false;
  }
  guarded_name.store(nullptr);
  return true;
}

void remove_temporary(output_file& file) {
  if (file.temporary.empty()) return;
  DeleteFileW(wide_name(file.temporary.c_str()).c_str());
  guarded_name.store(nullptr);
  file.temporary.clear();
}

bool console_shares(int fd) {
  return is_disk_file(console_fd) && windows::same_file(handle_of(console_fd), handle_of(fd));
}

std::ptrdiff_t read_some(int fd, char* buffer, std::size_t size) {
  return _read(fd, buffer, static_cast<unsigned>(std::min<std::size_t>(size, INT_MAX)));
}

bool write_all(int fd, const char* data, std::size_t size) {
  while (size != 0) {
    int put = _write(fd, data, static_cast<unsigned>(std::min<std::size_t>(size, INT_MAX)));
    if (put <= 0) return false;
    data += put;
    size -= static_cast<std::size_t>(put);
  }
  return true;
}

bool close_fd(int fd) { return _close(fd) == 0; }

}  // namespace qvxfer::platform
