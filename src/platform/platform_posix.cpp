// POSIX implementation of the system calls the tool needs.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>

#include "platform.hpp"

namespace qvxfer::platform {

void prepare_process() {
  // With SIGPIPE ignored a vanished console reader becomes a failed write
  // (EPIPE), which the tool survives, rather than a killed process.
  std::signal(SIGPIPE, SIG_IGN);
  // A closed standard descriptor would otherwise be the next one open()
  // returns, and the echo would then go into the input or the output file.
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
      int null_fd = open("/dev/null", O_RDWR);
      if (null_fd != fd && null_fd >= 0) close(null_fd);
    }
  }
}

std::vector<std::string> arguments(int argc, char** argv) {
  return {argv + std::min(argc, 1), argv + argc};
}

bool is_help_option(std::string_view argument) { return argument == "--help" || argument == "-h"; }

int open_input(const char* name) {
  int fd;
  do {
    fd = open(name, O_RDONLY | O_CLOEXEC);
  } while (fd == -1 && errno == EINTR);
  if (fd == -1) return -1;
  struct stat st;
  if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    close(fd);
    return -1;
  }
  return fd;
}

bool reads_promptly(int fd) {
  struct stat st;
  return fstat(fd, &st) == 0 && (S_ISREG(st.st_mode) || S_ISBLK(st.st_mode));
}

int open_output(const char* name, int input_fd) {
  // Opened without O_TRUNC, so that nothing is lost before the comparison
  // with the input, and the comparison is made on the opened files, so that
  // no rename in between can fool it.
  int fd;
  do {
    fd = open(name, O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  } while (fd == -1 && errno == EINTR);
  if (fd == -1) return -1;
  struct stat out_st;
  bool ok = fstat(fd, &out_st) == 0;
  if (ok && S_ISREG(out_st.st_mode)) {
    struct stat in_st;
    bool same = fstat(input_fd, &in_st) == 0 && out_st.st_dev == in_st.st_dev &&
                out_st.st_ino == in_st.st_ino;
    ok = !same && ftruncate(fd, 0) == 0;
  }
  if (!ok) {
    close(fd);
    return -1;
  }
  return fd;
}

std::ptrdiff_t read_some(int fd, char* buffer, std::size_t size) {
  ssize_t got;
  do {
    got = read(fd, buffer, size);
  } while (got == -1 && errno == EINTR);
  return got;
}

bool write_all(int fd, const char* data, std::size_t size) {
  while (size != 0) {
    ssize_t put = write(fd, data, size);
    if (put == -1 && errno == EINTR) continue;
    if (put <= 0) return false;
    data += put;
    size -= static_cast<std::size_t>(put);
  }
  return true;
}

bool close_fd(int fd) {
  // Not retried on EINTR: Linux has released the descriptor by then, and a
  // second close could hit a descriptor opened meanwhile.
  return close(fd) == 0;
}

}  // namespace qvxfer::platform
