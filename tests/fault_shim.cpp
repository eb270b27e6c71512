// A system-call shim for the end-to-end tests, loaded into the tool with
// LD_PRELOAD, that makes one call fail as a disk or network share would.
// QVXFER_FAIL in the environment picks the call:
//   read:N    the N-th read (from 1) of a descriptor above standard error
//             fails with EIO;
//   write:N   the N-th write to such a descriptor fails with EIO;
//   close     the close of a descriptor that was written to fails with EIO
//             (after releasing it, as Linux does);
//   rename    every rename (rename, renameat, renameat2) fails with EIO, renaming
//             nothing;
//   thread    no thread can be started (pthread_create fails with EAGAIN);
//   eintr     every other open (open, openat), and every other read of a
//             descriptor above standard error, is interrupted (EINTR) before it does
//             anything, as a signal would interrupt it: a caller that
//             retries goes on as if nothing had happened;
//   count-threads  nothing fails; at exit the count of threads started
//             is written to standard error as "threads: N";
//   alloc:N   the N-th allocation (from 1) of 128 KiB or more fails, as
//             malloc fails when memory runs out: the converter's buffers
//             are the tool's only allocations that large;
//   read-of:NAME  every read of a descriptor opened from a path that ends
//             in NAME fails with EIO, whichever thread makes it;
//   write-none  every write to a descriptor above standard error returns
//             0, moving nothing, as a writer that makes no progress;
//   short:N   every read of a descriptor above standard error, and every
//             write to one or to standard output, moves at most N bytes,
//             as the system may when a signal comes or a pipe is full;
//   create:E  every open that creates a new file (O_CREAT with O_EXCL, as
//             a temporary file is made) fails with errno E, named as in
//             <errno.h> (ENOSPC, EDQUOT, EMFILE, ENFILE, ENAMETOOLONG,
//             EACCES, EPERM, EROFS): a full disk, no inode, a quota, no
//             descriptor, a folder that refuses new files;
//   truncate  every ftruncate fails with EIO;
//   open-of:NAME  every open of a path that ends in NAME fails with
//             ENOENT, as in an empty root that has no /dev/null;
//   flush     every fdatasync, fsync and syncfs fails with EIO, as on a
//             disk that has failed to store what was written;
//   set-attribute  every fsetxattr fails with EOPNOTSUPP, as on a file
//             system that keeps no such attribute;
//   change-at-write:HOW:NAME  nothing fails; at the first write to a
//             descriptor above standard error (the output's first block,
//             with most of a large input still to read), the file at the
//             path NAME is changed as another program would change it:
//             cut to half its size (HOW cut), grown by a line (grow), or
//             its modification time set an hour back, its size kept
//             (touch);
//   swap-at-open:NAME  before an open for writing of a path that ends
//             in NAME, other than one that creates a file exclusively, the
//             path with ".swap" added is renamed over it, as another user
//             swaps a link in between the tool's look at a name and its
//             open of it;
//   alloc-after-thread  once a thread has been started, every allocation
//             of the process's first thread fails (a batch runs out of
//             memory in its report, or in starting its next worker, while
//             a worker converts).
// Standard input, output and error are otherwise never touched, so the
// console still shows what the tool said. Without QVXFER_FAIL, every call passes through.
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

enum class failing {
  nothing, read, write, close, rename, thread, eintr, alloc, count_threads, read_of, write_none, short_moves,
  create, truncate, open_of, alloc_after_thread, flush, set_attribute, change_at_write, swap_at_open
};

struct plan {
  failing call = failing::nothing;
  long at = 0;
  const char* name = "";  // for read_of
};

plan read_plan() {
  plan p;
  const char* setting = std::getenv("QVXFER_FAIL");
  if (setting == nullptr) return p;
  struct named {
    const char* prefix;
    failing call;
  };
  for (const named& n : {named{"read:", failing::read}, named{"write:", failing::write},
                         named{"close", failing::close}, named{"rename", failing::rename},
                         named{"thread", failing::thread}, named{"eintr", failing::eintr},
                         named{"alloc:", failing::alloc}, named{"count-threads", failing::count_threads},
                         named{"read-of:", failing::read_of}, named{"write-none", failing::write_none},
                         named{"short:", failing::short_moves}, named{"create:", failing::create},
                         named{"truncate", failing::truncate}, named{"open-of:", failing::open_of},
                         named{"alloc-after-thread", failing::alloc_after_thread},
                         named{"flush", failing::flush}, named{"set-attribute", failing::set_attribute},
                         named{"change-at-write:", failing::change_at_write},
                         named{"swap-at-open:", failing::swap_at_open}}) {
    const std::size_t length = std::strlen(n.prefix);
    if (std::strncmp(setting, n.prefix, length) == 0) {
      p.call = n.call;
      p.at = std::atol(setting + length);
      p.name = setting + length;
    }
  }
  return p;
}

const plan& the_plan() {
  static const plan p = read_plan();
  return p;
}

// For create: the errno named.
int named_errno(const char* name) {
  struct named {
    const char* name;
    int error;
  };
  for (const named& n : {named{"ENOSPC", ENOSPC}, named{"EDQUOT", EDQUOT}, named{"EMFILE", EMFILE},
                         named{"ENFILE", ENFILE}, named{"ENAMETOOLONG", ENAMETOOLONG}, named{"EACCES", EACCES},
                         named{"EPERM", EPERM}, named{"EROFS", EROFS}}) {
    if (std::strcmp(name, n.name) == 0) return n.error;
  }
  return EIO;
}

template <class Function>
Function next(const char* name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

// The helper thread reads too: the counts are shared.
std::atomic<long> reads{0};
std::atomic<long> writes{0};
std::atomic<long> large_allocations{0};
std::atomic<long> interruptible_calls{0};
std::atomic<long> threads_started{0};

// For count-threads: the count, told once the tool has ended.
struct thread_report {
  ~thread_report() {
    if (the_plan().call != failing::count_threads) return;
    char text[32];
    const int length = std::snprintf(text, sizeof text, "threads: %ld\n", threads_started.load());
    static const auto real_write = next<ssize_t (*)(int, const void*, size_t)>("write");
    if (length > 0) static_cast<void>(real_write(2, text, static_cast<size_t>(length)));
  }
} report_at_exit;

// For eintr: whether this open or read is the one of a pair that fails.
bool interrupted() { return the_plan().call == failing::eintr && ++interruptible_calls % 2 == 1; }
constexpr std::size_t large = 128 * 1024;
constexpr int tracked_fds = 1024;
std::atomic<bool> written[tracked_fds];
std::atomic<bool> doomed[tracked_fds];  // read-of: the descriptor's reads fail

bool ends_with(const char* path, const char* name) {
  const std::size_t path_length = std::strlen(path);
  const std::size_t name_length = std::strlen(name);
  return path_length >= name_length && std::strcmp(path + path_length - name_length, name) == 0;
}

// short: the most a read or write moves.
size_t moved(size_t count) {
  return the_plan().call == failing::short_moves && the_plan().at > 0
             ? std::min(count, static_cast<size_t>(the_plan().at))
             : count;
}

bool is_file(int fd) { return fd > 2; }

// For change-at-write: changes the named file once, as the plan says.
std::atomic<bool> changed{false};
void change_named_file() {
  if (the_plan().call != failing::change_at_write || changed.exchange(true)) return;
  const char* how = the_plan().name;
  const char* name = std::strchr(how, ':');
  if (name == nullptr) return;
  ++name;
  struct stat st;
  if (stat(name, &st) != 0) return;
  if (std::strncmp(how, "cut:", 4) == 0) {
    if (truncate(name, st.st_size / 2) != 0) return;
  } else if (std::strncmp(how, "grow:", 5) == 0) {
    static const auto real_open = next<int (*)(const char*, int, ...)>("open");
    static const auto real_write = next<ssize_t (*)(int, const void*, size_t)>("write");
    const int fd = real_open(name, O_WRONLY | O_APPEND);
    if (fd == -1) return;
    static_cast<void>(real_write(fd, "a line more\r", 12));
    close(fd);
  } else if (std::strncmp(how, "touch:", 6) == 0) {
    const timespec times[2] = {st.st_atim, {st.st_mtim.tv_sec - 3600, st.st_mtim.tv_nsec}};
    static_cast<void>(utimensat(AT_FDCWD, name, times, 0));
  }
}

}  // namespace

extern "C" {

ssize_t read(int fd, void* buf, size_t count) {
  static const auto real = next<ssize_t (*)(int, void*, size_t)>("read");
  if (is_file(fd) && interrupted()) {
    errno = EINTR;
    return -1;
  }
  if (is_file(fd) && ((the_plan().call == failing::read && ++reads == the_plan().at) ||
                      (fd < tracked_fds && doomed[fd].load()))) {
    errno = EIO;
    return -1;
  }
  return real(fd, buf, is_file(fd) ? moved(count) : count);
}

ssize_t write(int fd, const void* buf, size_t count) {
  static const auto real = next<ssize_t (*)(int, const void*, size_t)>("write");
  if (is_file(fd)) {
    change_named_file();
    if (fd < tracked_fds) written[fd] = true;
    if (the_plan().call == failing::write && ++writes == the_plan().at) {
      errno = EIO;
      return -1;
    }
    if (the_plan().call == failing::write_none) return 0;
  }
  return real(fd, buf, is_file(fd) || fd == 1 ? moved(count) : count);
}

}  // extern "C"

namespace {

// open and openat alike: `real_open` makes the call itself, when nothing fails it first.
template <typename Open>
int shimmed_open(int at, const char* path, int flags, Open real_open) {
  if (interrupted()) {
    errno = EINTR;
    return -1;
  }
  if (the_plan().call == failing::create && (flags & O_CREAT) && (flags & O_EXCL)) {
    errno = named_errno(the_plan().name);
    return -1;
  }
  if (the_plan().call == failing::open_of && ends_with(path, the_plan().name)) {
    errno = ENOENT;
    return -1;
  }
  if (the_plan().call == failing::swap_at_open && (flags & O_ACCMODE) != O_RDONLY && !(flags & O_EXCL) &&
      ends_with(path, the_plan().name)) {
    static const auto real_renameat = next<int (*)(int, const char*, int, const char*)>("renameat");
    const std::string swapped = std::string(path) + ".swap";
    static_cast<void>(real_renameat(at, swapped.c_str(), at, path));
  }
  const int fd = real_open();
  if (fd >= 0 && fd < tracked_fds) {
    doomed[fd] = the_plan().call == failing::read_of && ends_with(path, the_plan().name);
  }
  return fd;
}

mode_t mode_argument(int flags, va_list args) {
  return (flags & (O_CREAT | O_TMPFILE)) ? static_cast<mode_t>(va_arg(args, int)) : 0;
}

}  // namespace

extern "C" {

int open(const char* path, int flags, ...) {
  static const auto real = next<int (*)(const char*, int, ...)>("open");
  va_list args;
  va_start(args, flags);
  const mode_t mode = mode_argument(flags, args);
  va_end(args);
  return shimmed_open(AT_FDCWD, path, flags, [&] { return real(path, flags, mode); });
}

// The tool makes its temporaries and writes in place through the output's
// folder, held open.
int openat(int at, const char* path, int flags, ...) {
  static const auto real = next<int (*)(int, const char*, int, ...)>("openat");
  va_list args;
  va_start(args, flags);
  const mode_t mode = mode_argument(flags, args);
  va_end(args);
  return shimmed_open(at, path, flags, [&] { return real(at, path, flags, mode); });
}

int close(int fd) {
  static const auto real = next<int (*)(int)>("close");
  const bool was_written = is_file(fd) && fd < tracked_fds && written[fd].exchange(false);
  const int result = real(fd);
  if (was_written && the_plan().call == failing::close) {
    errno = EIO;
    return -1;
  }
  return result;
}

int ftruncate(int fd, off_t length) {
  static const auto real = next<int (*)(int, off_t)>("ftruncate");
  if (the_plan().call == failing::truncate) {
    errno = EIO;
    return -1;
  }
  return real(fd, length);
}

int rename(const char* from, const char* to) {
  static const auto real = next<int (*)(const char*, const char*)>("rename");
  if (the_plan().call == failing::rename) {
    errno = EIO;
    return -1;
  }
  return real(from, to);
}

int renameat(int from_at, const char* from, int to_at, const char* to) {
  static const auto real = next<int (*)(int, const char*, int, const char*)>("renameat");
  if (the_plan().call == failing::rename) {
    errno = EIO;
    return -1;
  }
  return real(from_at, from, to_at, to);
}

int renameat2(int from_at, const char* from, int to_at, const char* to, unsigned flags) {
  static const auto real = next<int (*)(int, const char*, int, const char*, unsigned)>("renameat2");
  if (the_plan().call == failing::rename) {
    errno = EIO;
    return -1;
  }
  return real(from_at, from, to_at, to, flags);
}

int fdatasync(int fd) {
  static const auto real = next<int (*)(int)>("fdatasync");
  if (the_plan().call == failing::flush) {
    errno = EIO;
    return -1;
  }
  return real(fd);
}

int fsync(int fd) {
  static const auto real = next<int (*)(int)>("fsync");
  if (the_plan().call == failing::flush) {
    errno = EIO;
    return -1;
  }
  return real(fd);
}

int syncfs(int fd) {
  static const auto real = next<int (*)(int)>("syncfs");
  if (the_plan().call == failing::flush) {
    errno = EIO;
    return -1;
  }
  return real(fd);
}

int fsetxattr(int fd, const char* name, const void* value, size_t size, int flags) {
  static const auto real = next<int (*)(int, const char*, const void*, size_t, int)>("fsetxattr");
  if (the_plan().call == failing::set_attribute) {
    errno = EOPNOTSUPP;
    return -1;
  }
  return real(fd, name, value, size, flags);
}

void* malloc(size_t size) {
  static const auto real = next<void* (*)(size_t)>("malloc");
  // The cheap tests first: most allocations are small, and made before any
  // thread has started.
  if ((size >= large && the_plan().call == failing::alloc && ++large_allocations == the_plan().at) ||
      (threads_started.load() != 0 && the_plan().call == failing::alloc_after_thread && gettid() == getpid())) {
    errno = ENOMEM;
    return nullptr;
  }
  return real(size);
}

int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*), void* arg) {
  static const auto real =
      next<int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*)>("pthread_create");
  if (the_plan().call == failing::thread) return EAGAIN;
  const int result = real(thread, attr, start, arg);
  if (result == 0) ++threads_started;
  return result;
}

}  // extern "C"
