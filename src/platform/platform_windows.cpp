// Windows implementation of the system calls the tool needs, on the C
// runtime's descriptors. Names come from the wide command line and are
// opened through the wide calls, so that any name is reached. Files are
// opened in binary mode; the console keeps the runtime's text mode, so its
// line breaks come out as CR LF.

// windows.h first: shellapi.h relies on its macros.
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <shellapi.h>
#include <sys/stat.h>

#include <algorithm>
#include <climits>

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

int open_output(const char* name, int input_fd) {
  // Opened without truncation, so that nothing is lost before the
  // comparison with the input, which is made on the opened files.
  int fd = _wopen(wide_name(name).c_str(), _O_WRONLY | _O_CREAT | _O_BINARY | _O_NOINHERIT,
                  _S_IREAD | _S_IWRITE);
  if (fd == -1) return -1;
  if (is_disk_file(fd) &&
      (windows::same_file(handle_of(fd), handle_of(input_fd)) || _chsize(fd, 0) != 0)) {
    _close(fd);
    return -1;
  }
  return fd;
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
