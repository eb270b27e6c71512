// POSIX implementation of the system calls the tool needs: the facts and
// calls that the output's policy (file_io.cpp) rests on, the temporary
// file's cleanup on signals among them.
#include <dirent.h>
#include <fcntl.h>
#include <malloc.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <string>
#include <thread>
#include <utility>

#include "platform.hpp"

namespace qvxfer::platform {

void prepare_process() {
  // The converter's buffers (three of 256 KiB or more for each outline)
  // stay with the allocator when they are freed, so that the next outline
  // of a batch takes them again as they are: left to glibc's defaults, it
  // hands them back to the system after each outline and the next one
  // faults every page in afresh, which took two thirds of a batch's time.
  // The most the process holds is unchanged: its largest set of buffers.
  constexpr int kept = 64 << 20;
  mallopt(M_MMAP_THRESHOLD, kept);
  mallopt(M_TRIM_THRESHOLD, kept);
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

unsigned usable_cores() {
#ifdef __linux__
  // A process limited to some cores (taskset, a container) that started a
  // worker for every core of the machine would have them take turns.
  cpu_set_t allowed;
  if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) return std::max(CPU_COUNT(&allowed), 1);
#endif
  // Elsewhere, or with more cores than a cpu_set_t holds: all of them.
  return std::max(std::thread::hardware_concurrency(), 1u);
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

input_facts examine_input(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0) return {};
  input_facts facts;
  facts.prompt = S_ISREG(st.st_mode) || S_ISBLK(st.st_mode);
  if (S_ISREG(st.st_mode)) facts.size = static_cast<std::uint64_t>(st.st_size);
  return facts;
}

namespace {

bool same_inode(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// console_shares, for a file already described by `st`.
bool shares_console(const struct stat& st) {
  struct stat console_st;
  return fstat(console_fd, &console_st) == 0 && same_inode(console_st, st) && !S_ISCHR(st.st_mode);
}

// Once a run defers interrupts, a signal is only noted here, for the run
// to act on, and the temporaries are its to clean up.
std::atomic<bool> deferring{false};
std::atomic<int> noted_signal{0};

extern "C" void note_interruption(int signal_number) {
  int none = 0;
  noted_signal.compare_exchange_strong(none, signal_number);
  // A second one ends the run at once, for a user whose run cannot come to
  // a read to stop at (an input that is a FIFO nobody writes to).
  std::signal(signal_number, SIG_DFL);
}

// The temporary file that a signal must remove, published for the signal
// handler: a lock-free atomic pointer is safe to read there, and the name
// it points to was prepared in advance, so the handler allocates nothing.
std::atomic<const char*> guarded_name{nullptr};
std::string guarded_storage;  // owns the name while it is guarded
constexpr std::array<int, 3> cleanup_signals = {SIGINT, SIGTERM, SIGHUP};

extern "C" void remove_temporary_and_reraise(int signal_number) {
  if (const char* name = guarded_name.load()) unlink(name);
  // Ended by the signal itself, so that a shell or a batch job sees how the
  // run ended. The signal is blocked in here, and is taken on return.
  std::signal(signal_number, SIG_DFL);
  std::raise(signal_number);
}

sigset_t cleanup_signal_set() {
  sigset_t set;
  sigemptyset(&set);
  for (int signal_number : cleanup_signals) sigaddset(&set, signal_number);
  return set;
}

// A signal that was ignored when the tool started (SIGHUP under nohup, say)
// stays ignored.
void install_handlers(void (*handler)(int)) {
  for (int signal_number : cleanup_signals) {
    struct sigaction action {};
    if (sigaction(signal_number, nullptr, &action) != 0 || action.sa_handler == SIG_IGN) continue;
    action = {};
    action.sa_handler = handler;
    action.sa_mask = cleanup_signal_set();
    static_cast<void>(sigaction(signal_number, &action, nullptr));
  }
}

std::string folder_of(const std::string& path) { return path.substr(0, path.rfind('/') + 1); }

// `path` with its symbolic links followed to the file they lead to, which
// need not exist yet. A link that cannot be read, or a loop, is left as it
// is: the caller then meets the system's own error on it. `last` is set to
// what lstat said of the path returned, and `last_ok` to whether it could
// say anything (errno then tells why not).
std::string follow_links(std::string path, struct stat& last, bool& last_ok) {
  constexpr int most_links = 40;  // as the kernel allows in one lookup
  last_ok = false;
  for (int hop = 0; hop < most_links; ++hop) {
    struct stat& st = last;
    last_ok = lstat(path.c_str(), &st) == 0;
    if (!last_ok || !S_ISLNK(st.st_mode)) return path;
    std::string link(static_cast<std::size_t>(std::max<off_t>(st.st_size, 0)) + 256, '\0');
    const ssize_t got = readlink(path.c_str(), link.data(), link.size());
    if (got <= 0 || static_cast<std::size_t>(got) >= link.size()) return path;
    link.resize(static_cast<std::size_t>(got));
    path = link.front() == '/' ? link : folder_of(path) + link;
  }
  last_ok = false;  // a chain too long to follow: the caller examines it itself
  errno = ELOOP;
  return path;
}

mode_t creation_mode() {
  // umask can only be read by setting it, so it is read once, the first
  // time a file is made: two workers of a batch reading it at once could
  // otherwise leave it at 0.
  static const mode_t mode = [] {
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
  }();
  return mode;
}

}  // namespace

output_target examine_output(const char* name, int input_fd) {
  output_target target;
  struct stat st;
  bool examined = false;
  target.path = follow_links(name, st, examined);
  // Past the links, lstat has said all that stat would, or that nothing is
  // there; but for a chain too long to follow or a link that could not be
  // read, which stat is left to judge.
  const bool missing = !examined && errno == ENOENT;
  const bool exists = (examined && !S_ISLNK(st.st_mode)) || (!missing && stat(target.path.c_str(), &st) == 0);
  target.existing = exists ? std::optional<output_target::file_owner>({st.st_mode, st.st_uid, st.st_gid}) : std::nullopt;
  struct stat input_st;
  target.same_as_input = exists && fstat(input_fd, &input_st) == 0 && same_inode(st, input_st);
  // A rename would split a file of several hard links, and cannot stand in
  // for writing to a device or a pipe; a name with no file part ("" or
  // "dir/") names no file that a rename could make.
  const bool names_a_file = !target.path.empty() && target.path.back() != '/';
  target.replaceable = names_a_file && (exists ? S_ISREG(st.st_mode) && st.st_nlink == 1 : errno == ENOENT);
  return target;
}

int create_temporary(const output_target& target, output_file& file) {
  const std::string folder = folder_of(target.path);
  std::string name = folder + "." + target.path.substr(folder.size()) + ".XXXXXX";
  const std::optional<output_target::file_owner>& existing = target.existing;
  // The cleanup signals are held off until the file is guarded (where the
  // run defers them, nothing is guarded one by one).
  const bool guard = !deferring.load();
  const sigset_t held = cleanup_signal_set();
  sigset_t before;
  if (guard) sigprocmask(SIG_BLOCK, &held, &before);
  int fd = mkostemp(name.data(), O_CLOEXEC);
  if (fd != -1) {
    if (existing && fchown(fd, existing->owner, existing->group) != 0) {
      // Not root: the group may still be kept where the user belongs to it.
      [[maybe_unused]] const int group_kept = fchown(fd, static_cast<uid_t>(-1), existing->group);
    }
    // After fchown, which may clear the set-user-ID and set-group-ID bits.
    const mode_t mode = existing ? existing->mode & 07777 : creation_mode();
    if (fchmod(fd, mode) != 0) {
      close(fd);
      unlink(name.c_str());
      fd = -1;
    } else {
      file.temporary = name;
      if (guard) {
        guarded_storage = name;
        guarded_name.store(guarded_storage.c_str());
        install_handlers(remove_temporary_and_reraise);
      }
    }
  }
  if (guard) sigprocmask(SIG_SETMASK, &before, nullptr);
  return fd;
}

int open_in_place(const char* name) {
  int fd;
  do {
    fd = open(name, O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  } while (fd == -1 && errno == EINTR);
  return fd;
}

bool same_file(int fd, int input_fd) {
  struct stat st;
  struct stat input_st;
  if (fstat(fd, &st) != 0) return true;
  return fstat(input_fd, &input_st) == 0 && same_inode(st, input_st);
}

bool empty_in_place(int fd) {
  struct stat st;
  return fstat(fd, &st) == 0 && (!S_ISREG(st.st_mode) || ftruncate(fd, 0) == 0);
}

bool replace_output(const output_file& file) {
  if (file.temporary.empty()) return true;
  if (rename(file.temporary.c_str(), file.target.c_str()) != 0) return false;
  guarded_name.store(nullptr);
  return true;
}

void remove_temporary(output_file& file) {
  if (file.temporary.empty()) return;
  // Removed before it stops being guarded: a signal in between only removes
  // a name that is already gone.
  unlink(file.temporary.c_str());
  guarded_name.store(nullptr);
  file.temporary.clear();
}

bool console_shares(int fd) {
  struct stat st;
  return fstat(fd, &st) == 0 && shares_console(st);
}

int open_standard_input() { return fcntl(0, F_DUPFD_CLOEXEC, 3); }
int open_standard_output() { return fcntl(1, F_DUPFD_CLOEXEC, 3); }

bool is_terminal(int fd) { return isatty(fd) == 1; }

namespace {

// What a stat says of a path, as path_facts holds it.
path_facts facts_of(const struct stat& st) {
  path_facts facts;
  facts.kind = S_ISREG(st.st_mode) ? path_kind::file : S_ISDIR(st.st_mode) ? path_kind::folder : path_kind::other;
  facts.size = S_ISREG(st.st_mode) ? static_cast<std::uint64_t>(st.st_size) : 0;
  facts.identity = std::pair<std::uint64_t, std::uint64_t>(st.st_dev, st.st_ino);
  return facts;
}

}  // namespace

path_facts examine_path(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? facts_of(st) : path_facts{};
}

std::optional<std::vector<folder_entry>> list_folder(const std::string& path) {
  DIR* folder = opendir(path.c_str());
  if (folder == nullptr) return std::nullopt;
  std::vector<folder_entry> entries;
  while (const dirent* entry = readdir(folder)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    folder_entry found{std::string(name), {}};
    struct stat st;
    if (fstatat(dirfd(folder), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
      // A link is followed to learn what it leads to (a broken one stays a
      // link); a link to a folder is not walked: it is neither a file nor a
      // folder of the walk's.
      const bool link = S_ISLNK(st.st_mode);
      struct stat target;
      if (link && fstatat(dirfd(folder), entry->d_name, &target, 0) == 0) st = target;
      found.facts = facts_of(st);
      if (link && found.facts.kind == path_kind::folder) found.facts.kind = path_kind::other;
    }
    entries.push_back(std::move(found));
  }
  closedir(folder);
  return entries;
}

bool make_folders(const std::string& path) {
  // Most folders are there already, or need only themselves made; the
  // parents are made only where the folder's own mkdir says they are
  // missing. Another worker may make the same folder at the same moment.
  if (mkdir(path.c_str(), 0777) != 0) {
    if (errno == ENOENT) {
      const std::size_t parent_end = path.find_last_not_of('/', path.find_last_of('/'));
      if (path.find('/') == std::string::npos || parent_end == std::string::npos ||
          !make_folders(path.substr(0, parent_end + 1)) || (mkdir(path.c_str(), 0777) != 0 && errno != EEXIST)) {
        return false;
      }
    } else if (errno != EEXIST) {
      return false;
    }
  }
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

char path_separator() { return '/'; }
bool is_path_separator(char c) { return c == '/'; }
std::string name_key(std::string_view path) { return std::string(path); }

std::vector<std::string> expand_wildcards(std::vector<std::string> args) { return args; }

void defer_interrupts() {
  deferring.store(true);
  install_handlers(note_interruption);
}

int interruption() { return noted_signal.load(); }

void end_as_interrupted(int signal_number, int) {
  std::signal(signal_number, SIG_DFL);
  std::raise(signal_number);
  std::_Exit(128 + signal_number);  // where the signal was blocked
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
