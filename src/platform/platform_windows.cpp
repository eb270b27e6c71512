// Windows implementation of the system calls the tool needs, on the C
// runtime's descriptors. Files are opened in binary mode; the console keeps
// the runtime's text mode, so its line breaks come out as CR LF.
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <algorithm>
#include <climits>

#include "platform.hpp"

namespace qvxfer::platform {

namespace {

// Identifies the file behind a descriptor the way the system does: the
// volume and the file's index on it, whatever name led to it.
bool same_file(int a, int b) {
  BY_HANDLE_FILE_INFORMATION ia;
  BY_HANDLE_FILE_INFORMATION ib;
  auto ha = reinterpret_cast<HANDLE>(_get_osfhandle(a));
  auto hb = reinterpret_cast<HANDLE>(_get_osfhandle(b));
  return GetFileInformationByHandle(ha, &ia) && GetFileInformationByHandle(hb, &ib) &&
         ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber &&
         ia.nFileIndexHigh == ib.nFileIndexHigh && ia.nFileIndexLow == ib.nFileIndexLow;
}

}  // namespace

void prepare_process() {
  // Nothing to do: the runtime keeps descriptors 0 to 2 reserved even when
  // their handles are missing, and a vanished pipe reader is a failed write
  // here, never a signal.
}

bool is_help_option(std::string_view argument) {
  return argument == "--help" || argument == "-h" || argument == "/?";
}

int open_input(const char* name) {
  int fd = _open(name, _O_RDONLY | _O_BINARY | _O_NOINHERIT);
  if (fd == -1) return -1;
  struct _stat64 st;
  if (_fstat64(fd, &st) != 0 || (st.st_mode & _S_IFMT) == _S_IFDIR) {
    _close(fd);
    return -1;
  }
  return fd;
}

int open_output(const char* name, int input_fd) {
  // Opened without truncation, so that nothing is lost before the
  // comparison with the input, which is made on the opened files.
  int fd = _open(name, _O_WRONLY | _O_CREAT | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
  if (fd == -1) return -1;
  auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  if (GetFileType(handle) == FILE_TYPE_DISK && (same_file(fd, input_fd) || _chsize(fd, 0) != 0)) {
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
