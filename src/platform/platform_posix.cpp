// POSIX implementation of the system calls the tool needs: the facts and
// calls that the output's policy (file_io.cpp) rests on, the temporary
// file's cleanup on signals among them.
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <linux/magic.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "live_temporaries.hpp"
#include "freed_memory.hpp"
#include "platform.hpp"

namespace qvxfer::platform {

namespace {

// Which of descriptors 0 to 2 were closed when the process started.
std::array<bool, 3> closed_at_start{};

// Once a run defers interrupts, the first signal is only noted here, for
// the run to act on.
std::atomic<bool> deferring{false};
std::atomic<int> noted_signal{0};

// Whether a call that `errno` says was interrupted is to be made again:
// not once an interrupt is noted, which it is to give way to.
bool retry_interrupted() { return errno == EINTR && noted_signal.load() == 0; }

mode_t creation_mode();

// Puts something harmless at the closed descriptor `fd` (0 to 2, the
// lower ones already open): /dev/null, or where a root has none (a bare
// chroot, where the static binary runs), an end of a pipe whose other end
// is closed, which reads as empty and fails every write, as the closed
// stream would have.
void fill_closed_descriptor(int fd) {
  const int null_fd = open("/dev/null", O_RDWR);
  if (null_fd == fd) return;
  if (null_fd >= 0) {
    close(null_fd);
    return;
  }
  int ends[2];
  if (pipe(ends) != 0) return;
  // The lowest free descriptors: fd itself, and perhaps a higher closed
  // standard one, which the caller fills in its turn.
  const int wanted = fd == 0 ? ends[0] : ends[1];
  if (wanted != fd) static_cast<void>(dup2(wanted, fd));
  for (const int end : ends) {
    if (end != fd) close(end);
  }
}

}  // namespace

void prepare_process() {
  // The umask is read now, while there is one thread: reading it sets it
  // to 0 for a moment, and a folder or file that another thread made then
  // would be open to everyone.
  static_cast<void>(creation_mode());
  // The converter's buffers (three of 256 KiB or more for each outline)
  // stay with the allocator when they are freed, so that the next outline
  // of a batch takes them again as they are: left to glibc's defaults, it
  // hands them back to the system after each outline and the next one
  // faults every page in afresh, which took two thirds of a batch's time.
  // The most the process holds is unchanged: its largest set of buffers.
  keep_freed_memory(64 << 20);
  // With SIGPIPE ignored a vanished console reader becomes a failed write
  // (EPIPE), which the tool survives, rather than a killed process.
  std::signal(SIGPIPE, SIG_IGN);
  // Likewise a file-size limit (ulimit -f, a service's or a batch queue's)
  // makes the write that passes it fail with EFBIG, so that the outline
  // fails like one on a full disk, its temporary removed, rather than the
  // process being killed with every temporary left and no report.
  std::signal(SIGXFSZ, SIG_IGN);
  // A closed standard descriptor would otherwise be the next one open()
  // returns, and the echo would then go into the input or the output file.
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
      closed_at_start[static_cast<std::size_t>(fd)] = true;
      fill_closed_descriptor(fd);
    }
  }
}

std::size_t free_descriptors(std::size_t enough) {
  rlimit limit{};
  // Without a limit to read, the open fails as it would anyway.
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return enough;
  // A descriptor is free below the limit only: one open above it (passed
  // down from a parent with a higher one) takes no room, and the search
  // stops where enough are free, so that a high limit costs no look at
  // each of its descriptors.
  std::size_t free = 0;
  for (rlim_t fd = 0; fd < limit.rlim_cur && free < enough; ++fd) {
    if (fcntl(static_cast<int>(fd), F_GETFD) == -1 && errno == EBADF) ++free;
  }
  return free;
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

int last_error() { return errno; }

int out_of_memory_error() { return ENOMEM; }

int file_exists_error() { return EEXIST; }

std::string error_text(int error) {
  if (error == 0) return {};
  char buffer[256];
  // The GNU strerror_r returns its text; the XSI one fills the buffer.
  const auto text = [&](auto result) -> const char* {
    if constexpr (std::is_same_v<decltype(result), int>) {
      return result == 0 ? buffer : "Unknown error";
    } else {
      return result;
    }
  };
  return text(strerror_r(error, buffer, sizeof buffer));
}

bool is_interruption(int error) { return error == EINTR; }

std::vector<std::string> arguments(int argc, char** argv) {
  return {argv + std::min(argc, 1), argv + argc};
}

bool is_help_option(std::string_view argument) { return argument == "--help" || argument == "-h"; }

namespace {

bool prompt_kind(const struct stat& st);
bool shares_console(const struct stat& st, int stream = console_fd);

// What examine_input says of a file described by `st`.
input_facts facts_of_input(const struct stat& st) {
  input_facts facts;
  facts.prompt = prompt_kind(st);
  if (S_ISREG(st.st_mode)) {
    facts.size = static_cast<std::uint64_t>(st.st_size);
    facts.stamp = stamp_from(st);
  }
  facts.console = shares_console(st);
  return facts;
}

}  // namespace

namespace {

// Whether `path`, or a link on the way from it, names one of descriptors 0
// to 2 that was closed when the tool started, through /dev/fd, /proc/self/fd
// or /proc/PID/fd (/dev/stdin leads there): it would reach the filler put
// in its place, read nothing or write into nowhere, not the closed stream.
bool reaches_closed_stream(std::string path) {
  if (std::find(closed_at_start.begin(), closed_at_start.end(), true) == closed_at_start.end()) return false;
  const std::string own = "/proc/" + std::to_string(getpid()) + "/fd/";
  constexpr int most_links = 40;  // as the kernel allows in one lookup
  for (int hop = 0; hop < most_links; ++hop) {
    for (const std::string_view folder : {std::string_view("/dev/fd/"), std::string_view("/proc/self/fd/"),
                                          std::string_view(own)}) {
      if (path.size() == folder.size() + 1 && path.starts_with(folder)) {
        const char stream = path.back();
        if (stream >= '0' && stream <= '2' && closed_at_start[static_cast<std::size_t>(stream - '0')]) return true;
      }
    }
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return false;
    std::string link(static_cast<std::size_t>(std::max<off_t>(st.st_size, 0)) + 256, '\0');
    const ssize_t got = readlink(path.c_str(), link.data(), link.size());
    if (got <= 0 || static_cast<std::size_t>(got) >= link.size()) return false;
    link.resize(static_cast<std::size_t>(got));
    path = link.front() == '/' ? link : path.substr(0, path.rfind('/') + 1) + link;
  }
  return false;
}

}  // namespace

int open_input(const char* name) {
  input_facts unused;
  return open_input(name, unused);
}

int open_input(const char* name, input_facts& facts) {
  if (reaches_closed_stream(name)) {
    errno = EBADF;
    return -1;
  }
  int fd;
  do {
    fd = open(name, O_RDONLY | O_CLOEXEC);
  } while (fd == -1 && retry_interrupted());
  if (fd == -1) return -1;
  struct stat st;
  const bool examined = fstat(fd, &st) == 0;
  if (!examined || S_ISDIR(st.st_mode)) {
    const int why = examined ? EISDIR : errno;
    close(fd);
    errno = why;
    return -1;
  }
  facts = facts_of_input(st);
  return fd;
}

namespace {

// A regular file or a disk: its reads wait for no other party.
bool prompt_kind(const struct stat& st) { return S_ISREG(st.st_mode) || S_ISBLK(st.st_mode); }

}  // namespace

bool reads_promptly(int fd) {
  struct stat st;
  return fstat(fd, &st) == 0 && prompt_kind(st);
}

input_facts examine_input(int fd) {
  struct stat st;
  return fstat(fd, &st) == 0 ? facts_of_input(st) : input_facts{};
}

namespace {

bool same_inode(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// console_shares, for a file already described by `st`.
bool shares_console(const struct stat& st, int stream) {
  struct stat console_st;
  return fstat(stream, &console_st) == 0 && same_inode(console_st, st) && !S_ISCHR(st.st_mode);
}

// Whether this thread holds the cleanup signals off for good
// (leave_interrupts_to_other_threads).
thread_local bool interrupts_left_here = false;

// Every temporary in progress, of every thread.
live_temporaries<char> temporaries;
constexpr std::array<int, 3> cleanup_signals = {SIGINT, SIGTERM, SIGHUP};
// The other signals whose default action ends the process: never deferred,
// they remove every temporary and end it at once, by themselves.
constexpr std::array<int, 7> ending_signals = {SIGQUIT, SIGALRM, SIGUSR1, SIGUSR2, SIGXCPU, SIGVTALRM, SIGPROF};
// Sent by the run to a worker thread, to end a wait of its: it ends
// nothing, and, taken without SA_RESTART, makes the call fail with EINTR.
constexpr int wake_signal = SIGURG;

// The one handler of the cleanup and ending signals. Where the run defers
// interrupts, the first cleanup signal is only noted. Any other removes every live temporary and ends
// the process by the signal itself, so that a shell or a batch job sees
// how the run ended: the signal is blocked in here, and is taken on return.
extern "C" void on_cleanup_signal(int signal_number) {
  const int saved = errno;
  int none = 0;
  const bool interrupt = std::find(cleanup_signals.begin(), cleanup_signals.end(), signal_number) != cleanup_signals.end();
  if (interrupt && deferring.load() && noted_signal.compare_exchange_strong(none, signal_number)) {
    errno = saved;
    return;
  }
  temporaries.remove_all([](const char* name) { unlink(name); });
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigaction(signal_number, &action, nullptr);
  raise(signal_number);
  errno = saved;
}

extern "C" void on_wake_signal(int) {}

sigset_t cleanup_signal_set() {
  sigset_t set;
  sigemptyset(&set);
  for (int signal_number : cleanup_signals) sigaddset(&set, signal_number);
  for (int signal_number : ending_signals) sigaddset(&set, signal_number);
  return set;
}

// Installs the handlers once. Without SA_RESTART, so that a call that
// waits returns when a signal comes. A signal that was ignored when the
// tool started (SIGHUP under nohup, say) stays ignored.
void install_handlers() {
  static const bool installed = [] {
    std::array<int, cleanup_signals.size() + ending_signals.size()> handled;
    std::copy(ending_signals.begin(), ending_signals.end(),
              std::copy(cleanup_signals.begin(), cleanup_signals.end(), handled.begin()));
    for (int signal_number : handled) {
      struct sigaction action {};
      if (sigaction(signal_number, nullptr, &action) != 0 || action.sa_handler == SIG_IGN) continue;
      action = {};
      action.sa_handler = on_cleanup_signal;
      action.sa_mask = cleanup_signal_set();
      static_cast<void>(sigaction(signal_number, &action, nullptr));
    }
    struct sigaction wake {};
    wake.sa_handler = on_wake_signal;
    static_cast<void>(sigaction(wake_signal, &wake, nullptr));
    return true;
  }();
  static_cast<void>(installed);
}

std::string folder_of(const std::string& path) { return path.substr(0, path.rfind('/') + 1); }

// The folder `folder` (a path ending in '/', or "" for the current one),
// held to name files in it; none, with errno set, where it cannot be
// opened.
held_folder hold_folder(const std::string& folder) {
  int fd;
  do {
    fd = open(folder.empty() ? "." : folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  } while (fd == -1 && retry_interrupted());
  return held_folder(fd);
}

// The folder an output of this thread was last examined in, held, and what
// statx said of it, where the thread holds them
// (hold_output_folders_in_this_thread): a batch's worker examines the
// outputs of one folder one after another, and holds and looks at the
// folder once for them all (an open, a statx and a close an outline, a
// sixth of a batch's system calls).
struct last_folder {
  std::string path;
  held_folder folder;
  std::optional<struct statx> facts;
};
thread_local bool holding_output_folders = false;
thread_local last_folder last_output_folder;

// hold_folder, for the folder of an output.
held_folder hold_output_folder(const std::string& folder) {
  if (!holding_output_folders) return hold_folder(folder);
  last_folder& last = last_output_folder;
  if (last.folder.fd() != -1 && last.path == folder) return last.folder;
  held_folder held = hold_folder(folder);
  if (held.fd() == -1) return held;
  const int why = errno;
  try {
    last.path = folder;
    last.folder = held;
    last.facts.reset();
  } catch (const std::bad_alloc&) {
    last = {};  // held, but not kept for the next output
  }
  errno = why;
  return held;
}

// The name of `path` in its folder (folder_of).
const char* name_in_folder(const std::string& path) { return path.c_str() + folder_of(path).size(); }

// The effective user, asked once: the tool never changes it, and a batch
// would ask for every outline.
uid_t effective_user() {
  static const uid_t user = geteuid();
  return user;
}

// Whether the kernel, with fs.protected_symlinks set, follows a link owned
// by `link_owner` in a folder described by `folder` for this process: not
// in a sticky folder that everyone may write, unless the link is the
// user's or the folder owner's. Another user could otherwise plant one
// there that leads the superuser's output onto a file of the superuser's.
bool may_follow_link(const struct stat& folder, uid_t link_owner) {
  const bool shared = (folder.st_mode & S_ISVTX) != 0 && (folder.st_mode & S_IWOTH) != 0;
  return !shared || link_owner == effective_user() || link_owner == folder.st_uid;
}

// Whether the folder held as `fd` is of /proc, whose links (a process's
// open files) lead to a file by the kernel's own hand, not by their text.
bool in_proc(int fd) {
  struct statfs fs {};
  return fstatfs(fd, &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC;
}

// Whether the link `name` of /proc, in the folder held as `folder`, is a
// descriptor of this process's that it was not given when it started:
// a file the tool holds open itself (another outline's input or
// temporary, a folder it holds), which a link like out/x.vel ->
// /proc/self/fd/5 would have it write over. A descriptor given to the
// tool is open without FD_CLOEXEC and stays open to the end; every one
// the tool opens has the flag, and one not open now may be opened by
// another outline before the output is.
bool own_descriptor_not_given(int folder, const char* name) {
  int number = 0;
  for (const char* c = name; *c != '\0'; ++c) {
    if (*c < '0' || *c > '9' || number > 99999999) return false;  // only a number names a descriptor
    number = number * 10 + (*c - '0');
  }
  if (*name == '\0') return false;
  // The folder is this process's descriptors where its process folder is
  // the one "self" leads to, on the same mount of /proc: PID/fd, or a
  // thread's PID/task/TID/fd.
  struct stat up;
  struct stat self;
  const bool own = (fstatat(folder, "..", &up, 0) == 0 && fstatat(folder, "../../self", &self, 0) == 0 &&
                    same_inode(up, self)) ||
                   (fstatat(folder, "../../..", &up, 0) == 0 && fstatat(folder, "../../../../self", &self, 0) == 0 &&
                    same_inode(up, self));
  if (!own) return false;
  const int flags = fcntl(number, F_GETFD);
  return flags == -1 || (flags & FD_CLOEXEC) != 0;
}

// `path` with its symbolic links followed to the file they lead to, which
// need not exist yet, each link read from its folder held open, so that
// each step examines the folder the last one found. A link that cannot be
// read, or a loop, is left as it is: the caller then meets the system's
// own error on it. `last` is set to what lstat said of the path returned,
// and `last_ok` to whether it could say anything (errno then tells why
// not); `folder` holds the path's folder (none where it could not be
// opened, with `last_ok` false). `refused` is set (EACCES, as the kernel
// says) where a link is not to be followed (may_follow_link), or (EBADF)
// where it leads to a descriptor the tool was not given
// (own_descriptor_not_given); `magic` where the path ends at a link of
// /proc, which is not followed by hand.
std::string follow_links(std::string path, struct stat& last, bool& last_ok, held_folder& folder, int& refused,
                         bool& magic) {
  constexpr int most_links = 40;  // as the kernel allows in one lookup
  last_ok = false;
  if (path.empty()) {
    errno = ENOENT;  // as lstat says of ""
    return path;
  }
  for (int hop = 0; hop < most_links; ++hop) {
    struct stat& st = last;
    folder = hop == 0 ? hold_output_folder(folder_of(path)) : hold_folder(folder_of(path));
    if (folder.fd() == -1) return path;
    const char* name = name_in_folder(path);
    // A name with no file part ("dir/") is the folder itself.
    last_ok = fstatat(folder.fd(), *name == '\0' ? "." : name, &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (!last_ok || !S_ISLNK(st.st_mode)) return path;
    if (in_proc(folder.fd())) {
      magic = true;
      if (own_descriptor_not_given(folder.fd(), name)) refused = EBADF;
      return path;
    }
    struct stat folder_st;
    if (fstat(folder.fd(), &folder_st) != 0) return path;
    if (!may_follow_link(folder_st, st.st_uid)) {
      refused = EACCES;
      return path;
    }
    std::string link(static_cast<std::size_t>(std::max<off_t>(st.st_size, 0)) + 256, '\0');
    const ssize_t got = readlinkat(folder.fd(), name, link.data(), link.size());
    if (got <= 0 || static_cast<std::size_t>(got) >= link.size()) return path;
    link.resize(static_cast<std::size_t>(got));
    path = link.front() == '/' ? link : folder_of(path) + link;
  }
  last_ok = false;  // a chain too long to follow: the caller examines it itself
  errno = ELOOP;
  return path;
}

// What the output's folder, held as `fd`, says of a rename into it: false
// where it keeps every name it is given (append-only), so that a
// temporary could be neither renamed nor removed; or where it is sticky
// and neither it nor the existing file (`existing`, when one is there) is
// the user's, which only their owners or the superuser may replace.
bool folder_takes_rename(int fd, const struct stat* existing) {
  // Looked at once for the outputs of a folder (hold_output_folder).
  last_folder& last = last_output_folder;
  const bool known = last.folder.fd() == fd && last.facts;
  struct statx folder {};
  if (known) {
    folder = *last.facts;
  } else if (statx(fd, "", AT_EMPTY_PATH, STATX_MODE | STATX_UID, &folder) != 0) {
    return true;  // the rename will say
  } else if (last.folder.fd() == fd) {
    last.facts = folder;
  }
  if ((folder.stx_attributes_mask & STATX_ATTR_APPEND) != 0 && (folder.stx_attributes & STATX_ATTR_APPEND) != 0) {
    return false;
  }
  const uid_t user = effective_user();
  return existing == nullptr || (folder.stx_mode & S_ISVTX) == 0 || user == 0 || existing->st_uid == user ||
         folder.stx_uid == user;
}

mode_t creation_mode() {
  // umask can only be read by setting it, so it is read once, at the start
  // (prepare_process), before a batch's workers make folders and files
  // that it would leave open to everyone while it is 0; or, where nothing
  // called that, the first time a file is made.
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
  // A closed stream's filler is no output: refused as the stream would be.
  if (reaches_closed_stream(name)) target.unexaminable = EBADF;
  struct stat st;
  bool examined = false;
  int refused = 0;
  bool magic = false;
  target.path = follow_links(name, st, examined, target.folder, refused, magic);
  target.ends_at_open_file = magic;
  if (refused != 0) {
    target.unexaminable = refused;
    return target;
  }
  // Past the links, lstat has said all that stat would, or that nothing is
  // there; but for a chain too long to follow, a link that could not be
  // read, or a link of /proc, which stat is left to judge (for the last,
  // the open file it leads to).
  const bool missing = !examined && errno == ENOENT;
  const bool exists = (examined && !S_ISLNK(st.st_mode)) || (!missing && stat(target.path.c_str(), &st) == 0);
  // A path that could not be examined at all (a link whose followed path
  // passes PATH_MAX, a folder that cannot be searched) may still lead to
  // a file the kernel reaches: written in place on that guess, a failure
  // would cost it, so the caller refuses it instead.
  if (!exists && errno != ENOENT && target.unexaminable == 0) target.unexaminable = errno;
  target.existing = exists ? std::optional<output_target::file_owner>({st.st_mode, st.st_uid, st.st_gid}) : std::nullopt;
  struct stat input_st;
  target.same_as_input = exists && fstat(input_fd, &input_st) == 0 && same_inode(st, input_st);
  // A rename would split a file of several hard links, and cannot stand in
  // for writing to a device, a pipe or a process's open file; a name with
  // no file part ("" or "dir/") names no file that a rename could make.
  const bool names_a_file = !target.path.empty() && target.path.back() != '/';
  target.replaceable = names_a_file && !magic && target.folder.fd() != -1 &&
                       (exists ? S_ISREG(st.st_mode) && st.st_nlink == 1 : errno == ENOENT) &&
                       folder_takes_rename(target.folder.fd(), exists ? &st : nullptr);
  // A file the user could not open for writing is not theirs to replace:
  // the kernel's own check, for the effective user, which the superuser
  // passes. (Opening it to try would tell a watcher it had been written.)
  const bool held = target.folder.fd() != -1;
  if (exists && S_ISREG(st.st_mode) &&
      faccessat(held ? target.folder.fd() : AT_FDCWD, held ? name_in_folder(target.path) : target.path.c_str(), W_OK,
                AT_EACCESS) != 0) {
    target.write_refused = errno;
  }
  return target;
}

namespace {

// A suffix for a temporary's name, unique enough for O_EXCL to settle it:
// the process, the time and a count mixed (splitmix64).
std::string unique_suffix() {
  static std::atomic<std::uint64_t> count{0};
  struct timespec now {};
  clock_gettime(CLOCK_REALTIME, &now);
  // The process is asked once (a system call each time): it is the same
  // for every temporary.
  static const auto process = static_cast<std::uint64_t>(getpid());
  std::uint64_t mix = (process << 32) ^ static_cast<std::uint64_t>(now.tv_nsec) ^
                      (static_cast<std::uint64_t>(now.tv_sec) << 20) ^ (count.fetch_add(1) * 0x9E3779B97F4A7C15ull);
  mix = (mix ^ (mix >> 30)) * 0xBF58476D1CE4E5B9ull;
  mix = (mix ^ (mix >> 27)) * 0x94D049BB133111EBull;
  mix ^= mix >> 31;
  constexpr std::string_view digits = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  std::string suffix;
  for (int i = 0; i < 6; ++i, mix /= digits.size()) suffix += digits[mix % digits.size()];
  return suffix;
}

// `part` cut to at most `most` bytes, not inside a UTF-8 sequence.
std::string_view shortened(std::string_view part, std::size_t most) {
  if (part.size() <= most) return part;
  std::size_t end = most;
  while (end > 0 && (static_cast<unsigned char>(part[end]) & 0xC0) == 0x80) --end;
  return part.substr(0, end);
}

// Makes the temporary, its name published before the file exists. Called
// with the cleanup signals held off, during a creation. Returns -1 with
// errno set on failure, leaving nothing.
int make_temporary(const output_target& target, output_file& file) {
  const std::string folder = folder_of(target.path);
  const std::string_view part = std::string_view(target.path).substr(folder.size());
  constexpr std::size_t extra = 8;  // "." before, "." and the suffix after
  std::size_t most_part = part.size();
  constexpr int attempts = 100;
  for (int attempt = 0; attempt < attempts; ++attempt) {
    std::string name = folder + "." + std::string(shortened(part, most_part)) + "." + unique_suffix();
    auto* live = temporaries.publish(name);
    if (live == nullptr) {
      errno = ENOMEM;
      return -1;
    }
    // A new output's temporary is made with the mode the umask leaves it,
    // as a file the user makes would be; one that replaces a file is the
    // user's own until it takes that file's owner and mode, below.
    const std::optional<output_target::file_owner>& existing = target.existing;
    // Made in the folder held, where the rename will find it.
    const int at = target.folder.fd() != -1 ? target.folder.fd() : AT_FDCWD;
    const char* made = at == AT_FDCWD ? name.c_str() : name.c_str() + folder.size();
    int fd = openat(at, made, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, existing ? 0600 : creation_mode());
    if (fd == -1) {
      const int why = errno;
      live_temporaries<char>::withdraw(live);
      errno = why;
      if (why == EEXIST || retry_interrupted()) continue;
      if (why == ENAMETOOLONG && most_part == part.size()) {
        // The output's name (or whole path) fits, and the temporary's extra
        // bytes do not: the copied part is cut to fit the folder's file
        // system, and the system's longest path.
        const long limit = pathconf(folder.empty() ? "." : folder.c_str(), _PC_NAME_MAX);
        const std::size_t name_max = limit > static_cast<long>(extra) ? static_cast<std::size_t>(limit) : NAME_MAX;
        if (part.size() + extra > name_max && part.size() <= name_max) most_part = name_max - extra;
        constexpr std::size_t path_max = PATH_MAX - 1;  // without the final NUL
        if (folder.size() + part.size() + extra > path_max && folder.size() + part.size() <= path_max &&
            folder.size() + extra < path_max) {
          most_part = std::min(most_part, path_max - folder.size() - extra);
        }
        if (most_part < part.size()) continue;
      }
      errno = why;
      return -1;
    }
    if (existing && fchown(fd, existing->owner, existing->group) != 0) {
      // Not root: the group may still be kept where the user belongs to it.
      [[maybe_unused]] const int group_kept = fchown(fd, static_cast<uid_t>(-1), existing->group);
    }
    // After fchown, which may clear the set-user-ID and set-group-ID bits.
    // A file system that keeps no modes (FAT through FUSE, which answers
    // ENOSYS) gives every file the same access: none to keep or widen.
    if (existing && fchmod(fd, existing->mode & 07777) != 0 && errno != ENOSYS && errno != EOPNOTSUPP) {
      const int why = errno;
      close(fd);
      unlinkat(at, made, 0);
      live_temporaries<char>::withdraw(live);
      errno = why;
      return -1;
    }
    file.temporary = std::move(name);
    file.live = live;
    return fd;
  }
  errno = EEXIST;
  return -1;
}

}  // namespace

int create_temporary(const output_target& target, output_file& file) {
  install_handlers();
  // Held off in this thread until the file is on the list, so that the
  // handler, which waits for every creation under way, never waits for
  // its own thread (a thread that left them to the others holds them off
  // already, and needs no call for it: a batch's worker, two calls an
  // outline).
  const bool hold = !interrupts_left_here;
  const sigset_t held = cleanup_signal_set();
  sigset_t before;
  if (hold) pthread_sigmask(SIG_BLOCK, &held, &before);
  int fd = -1;
  int why = EINTR;  // the process is ending
  if (temporaries.begin_creation()) {
    try {
      fd = make_temporary(target, file);
      why = errno;
    } catch (const std::bad_alloc&) {
      why = ENOMEM;  // for a name, before any file was made
    }
    temporaries.end_creation();
  }
  if (hold) pthread_sigmask(SIG_SETMASK, &before, nullptr);
  errno = why;
  return fd;
}

bool refuses_new_files(int error) { return error == EACCES || error == EPERM; }

namespace {

// An attribute that guards who may use the file: an access control list.
bool protects(std::string_view name) { return name.starts_with("system."); }

constexpr const char* access_list = "system.posix_acl_access";

// The value of the attribute `name` of `path`, or none with errno set.
std::optional<std::string> attribute(const char* path, const char* name) {
  std::string value;
  for (;;) {
    const ssize_t size = getxattr(path, name, nullptr, 0);
    if (size < 0) return std::nullopt;
    value.resize(static_cast<std::size_t>(size));
    const ssize_t got = getxattr(path, name, value.data(), value.size());
    if (got >= 0) {
      value.resize(static_cast<std::size_t>(got));
      return value;
    }
    if (errno != ERANGE) return std::nullopt;  // else it grew meanwhile
  }
}

// The names of the attributes of `path` (each ending in a NUL), or none
// with errno set.
std::optional<std::string> attribute_names(const char* path) {
  std::string names;
  for (;;) {
    const ssize_t size = listxattr(path, nullptr, 0);
    if (size < 0) return std::nullopt;
    names.resize(static_cast<std::size_t>(size));
    const ssize_t got = listxattr(path, names.data(), names.size());
    if (got >= 0) {
      names.resize(static_cast<std::size_t>(got));
      return names;
    }
    if (errno != ERANGE) return std::nullopt;
  }
}

}  // namespace

int keep_attributes(const output_target& target, int fd) {
  if (!target.existing) return 0;
  const char* path = target.path.c_str();
  // A file system without attributes has no access list to keep (a FUSE
  // one may say so with ENOSYS).
  const std::optional<std::string> names = attribute_names(path);
  if (!names) return errno == ENOTSUP || errno == ENOSYS ? 0 : errno;
  bool listed = false;
  for (std::size_t at = 0; at < names->size();) {
    const std::string name = names->substr(at, names->find('\0', at) - at);
    at += name.size() + 1;
    if (name.empty()) continue;
    const bool needed = protects(name);
    listed = listed || name == access_list;
    const std::optional<std::string> value = attribute(path, name.c_str());
    if (!value) {
      if (errno == ENODATA) continue;  // removed since it was listed
      if (needed) return errno;
      continue;  // a user. attribute of a file the user may not read
    }
    if (fsetxattr(fd, name.c_str(), value->data(), value->size(), 0) != 0 && needed) return errno;
  }
  // The folder's default list, which the temporary took as it was made,
  // would grant what the file did not: the file's mode alone is kept.
  if (!listed && fremovexattr(fd, access_list) != 0 && errno != ENODATA && errno != ENOTSUP) return errno;
  return 0;
}

int open_in_place(const output_target& target) {
  // Through the folder held, where the examination looked; the name itself
  // is followed by the kernel (a device, a FIFO, a process's open file).
  const int at = target.folder.fd() != -1 ? target.folder.fd() : AT_FDCWD;
  const char* name = at == AT_FDCWD ? target.path.c_str() : name_in_folder(target.path);
  if (*name == '\0') name = ".";  // "dir/": the folder, which the open refuses
  int fd;
  // A link swapped in since the examination (another user's, in /tmp,
  // for a file of several links found there) would otherwise lead the
  // open onto a file of the user's that no rule allowed.
  const int follow = target.ends_at_open_file ? 0 : O_NOFOLLOW;
  // An existing file is opened as it is: with O_CREAT, fs.protected_regular
  // refuses a file of another user's in a sticky folder everyone may write.
  for (const int create : {0, O_CREAT}) {
    do {
      fd = openat(at, name, O_WRONLY | O_CLOEXEC | follow | create, 0666);
    } while (fd == -1 && retry_interrupted());
    if (fd != -1 || errno != ENOENT) break;
  }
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
  // Within the folder held: a link swapped into the output's path since it
  // was examined cannot move the rename onto another file.
  const int at = file.folder.fd() != -1 ? file.folder.fd() : AT_FDCWD;
  const auto in_folder = [&](const std::string& path) { return at == AT_FDCWD ? path.c_str() : name_in_folder(path); };
  if (renameat(at, in_folder(file.temporary), at, in_folder(file.target)) != 0) return false;
  live_temporaries<char>::withdraw(static_cast<live_temporaries<char>::entry*>(file.live));
  return true;
}

bool put_new_output(const output_file& file) {
  if (file.temporary.empty()) return true;
  const int at = file.folder.fd() != -1 ? file.folder.fd() : AT_FDCWD;
  const auto in_folder = [&](const std::string& path) { return at == AT_FDCWD ? path.c_str() : name_in_folder(path); };
  if (renameat2(at, in_folder(file.temporary), at, in_folder(file.target), RENAME_NOREPLACE) != 0) return false;
  live_temporaries<char>::withdraw(static_cast<live_temporaries<char>::entry*>(file.live));
  return true;
}

// EINVAL: the file system takes no RENAME_NOREPLACE (some network and FUSE
// ones); ENOSYS: a kernel before 3.15.
bool name_taken(int error) { return error == EEXIST || error == EINVAL || error == ENOSYS; }

bool flush_file(int fd) {
  // EINVAL and EROFS: a device or a pipe, which takes no flush.
  return fdatasync(fd) == 0 || errno == EINVAL || errno == EROFS;
}

bool flushes_file_systems() { return true; }

namespace {

// A descriptor of the regular file `path` to flush it through: for
// reading, or for writing where the user may not read it (a write-only
// output replaced), as a flush needs no more. -1 with errno otherwise.
int open_to_flush(const char* path) {
  int fd = -1;
  for (const int access : {O_RDONLY, O_WRONLY}) {
    do {
      fd = open(path, access | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    } while (fd == -1 && retry_interrupted());
    if (fd != -1 || errno != EACCES) break;
  }
  return fd;
}

// Calls `flush` on a descriptor of each folder that holds one of
// `targets`, once for each `key` the folder's stat gives, and returns its
// result (0 or an errno) for each target. A folder the user may write into
// but not read (mode 0300, a drop box) gives no descriptor that a flush
// takes: its file system is flushed whole instead (syncfs, which writes
// its folders' entries and its files alike), through the target itself.
template <class Key, class Flush>
std::vector<int> for_each_folder(const std::vector<std::string>& targets, Key key, Flush flush) {
  std::vector<int> results(targets.size(), 0);
  std::vector<std::pair<decltype(key(std::declval<struct stat>())), int>> done;
  std::vector<std::pair<std::string, int>> folders;  // folder, result
  for (std::size_t i = 0; i < targets.size(); ++i) {
    const std::size_t slash = targets[i].rfind('/');
    std::string folder = slash == std::string::npos ? std::string(".") : targets[i].substr(0, slash + 1);
    const auto seen = std::find_if(folders.begin(), folders.end(), [&](const auto& f) { return f.first == folder; });
    if (seen != folders.end()) {
      results[i] = seen->second;
      continue;
    }
    int result = 0;
    int dir;
    do {
      dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } while (dir == -1 && retry_interrupted());
    const bool unreadable = dir == -1 && errno == EACCES;
    if (unreadable) dir = open_to_flush(targets[i].c_str());
    struct stat st;
    if (dir == -1 || fstat(dir, &st) != 0) {
      result = errno;
    } else {
      const auto k = key(st);
      const auto flushed = std::find_if(done.begin(), done.end(), [&](const auto& d) { return d.first == k; });
      if (flushed != done.end()) {
        result = flushed->second;
      } else {
        result = (unreadable ? syncfs(dir) : flush(dir)) == 0 ? 0 : errno;
        done.emplace_back(k, result);
      }
    }
    if (dir != -1) close(dir);
    folders.emplace_back(std::move(folder), result);
    results[i] = result;
  }
  return results;
}

}  // namespace

std::vector<int> flush_written(const std::vector<std::string>& files) {
  // One syncfs writes back every file of the file system that is waiting
  // to be written, and its log: the group's files with it, at the cost of
  // one flush, where an fdatasync of each would wait for the disk each
  // time. But it waits for every other file being written there too (the
  // large outlines still being converted, another program's): a group of
  // a few, such as a batch's first, has each of its own flushed instead.
  constexpr std::size_t few = 8;
  if (files.size() > few) {
    return for_each_folder(files, [](const struct stat& st) { return st.st_dev; },
                           [](int dir) { return syncfs(dir); });
  }
  std::vector<int> results;
  for (const std::string& name : files) {
    const int fd = open_to_flush(name.c_str());
    results.push_back(fd != -1 && flush_file(fd) ? 0 : errno);
    if (fd != -1) close(fd);
  }
  return results;
}

std::vector<int> flush_folders(const std::vector<std::string>& targets) {
  // EINVAL: a file system that keeps no folders of its own to flush.
  return for_each_folder(targets, [](const struct stat& st) { return std::pair(st.st_dev, st.st_ino); },
                         [](int dir) { return fsync(dir) == 0 || errno == EINVAL ? 0 : -1; });
}

void remove_temporary(output_file& file) {
  if (file.temporary.empty()) return;
  // Removed before it stops being guarded: a signal in between only removes
  // a name that is already gone.
  const int saved = errno;
  if (file.folder.fd() != -1) {
    unlinkat(file.folder.fd(), name_in_folder(file.temporary), 0);
  } else {
    unlink(file.temporary.c_str());
  }
  live_temporaries<char>::withdraw(static_cast<live_temporaries<char>::entry*>(file.live));
  file.live = nullptr;
  file.temporary.clear();
  errno = saved;
}

std::optional<file_identity> identity_of(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0) return std::nullopt;
  return file_identity(st.st_dev, st.st_ino);
}

std::optional<file_identity> identity_at_target(const output_file& file) {
  const int at = file.folder.fd() != -1 ? file.folder.fd() : AT_FDCWD;
  struct stat st;
  if (fstatat(at, at == AT_FDCWD ? file.target.c_str() : name_in_folder(file.target), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return std::nullopt;
  }
  return file_identity(st.st_dev, st.st_ino);
}

namespace {

// `name` with the case of its ASCII letters turned over.
std::string case_turned(std::string name) {
  for (char& c : name) {
    if (c >= 'a' && c <= 'z') {
      c = static_cast<char>(c - 'a' + 'A');
    } else if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return name;
}

}  // namespace

int probe_case_folding(const std::string& folder, bool& folds) {
  // The nearest folder that is there: a folder made later shares its file
  // system (and, on ext4, its case folding, which new folders inherit).
  std::string at = folder;
  while (!at.empty() && at.back() == '/' && at.size() > 1) at.pop_back();
  struct stat st;
  while (!at.empty() && stat(at.c_str(), &st) != 0) {
    const std::size_t slash = at.find_last_of('/', at.find_last_not_of('/'));
    at = slash == std::string::npos ? std::string() : at.substr(0, slash == 0 ? 1 : slash);
  }
  output_target probe;
  probe.path = (at.empty() ? std::string() : at.back() == '/' ? at : at + "/") + "case-probe";
  probe.folder = hold_folder(folder_of(probe.path));
  if (probe.folder.fd() == -1) return errno;
  // A folder that keeps every name it is given (append-only) would keep
  // the probe too: it is not probed.
  struct statx facts {};
  if (statx(probe.folder.fd(), "", AT_EMPTY_PATH, 0, &facts) == 0 &&
      (facts.stx_attributes_mask & facts.stx_attributes & STATX_ATTR_APPEND) != 0) {
    return EPERM;
  }
  output_file file;
  const int fd = create_temporary(probe, file);
  if (fd == -1) return errno;
  close(fd);
  file.folder = std::move(probe.folder);
  // The probe's name, turned over, is one that no one else has made (its
  // suffix is unique): found, it is the probe. Its identity is not asked,
  // since a FUSE file system may give each name a number of its own.
  struct stat turned;
  folds = fstatat(file.folder.fd(), case_turned(name_in_folder(file.temporary)).c_str(), &turned,
                  AT_SYMLINK_NOFOLLOW) == 0;
  remove_temporary(file);
  return 0;
}

held_folder::held_folder(int fd) : descriptor_(fd == -1 ? nullptr : std::make_shared<const descriptor>(fd)) {}

held_folder::descriptor::~descriptor() { close(fd); }

bool console_shares(int fd, int stream) {
  struct stat st;
  return fstat(fd, &st) == 0 && shares_console(st, stream);
}

namespace {

int open_standard_stream(int fd) {
  if (closed_at_start[static_cast<std::size_t>(fd)]) {
    errno = EBADF;
    return -1;
  }
  return fcntl(fd, F_DUPFD_CLOEXEC, 3);
}

}  // namespace

bool stream_closed_at_start(int stream) {
  return stream >= 0 && stream <= 2 && closed_at_start[static_cast<std::size_t>(stream)];
}

int open_standard_input() { return open_standard_stream(0); }
int open_standard_output() { return open_standard_stream(1); }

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

namespace {

// Eight names of at most NAME_MAX (255) bytes make a path shorter than
// PATH_MAX (4096), relative to the folder held above them.
constexpr int levels_held_apart = 8;

// The folder `path` below `at`, open for listing, or none with `error` set.
DIR* open_listing(int at, const std::string& path, int flags, int& error) {
  const int fd = openat(at, path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | flags);
  DIR* listing = fd == -1 ? nullptr : fdopendir(fd);
  if (listing == nullptr) {
    error = errno;
    if (fd != -1) close(fd);
  }
  return listing;
}

}  // namespace

walked_folder::walked_folder(const std::string& path) { listing_ = open_listing(AT_FDCWD, path, 0, error_); }

walked_folder::walked_folder(const walked_folder& parent, const std::string& name)
    : path_(parent.held_ == nullptr ? name : parent.path_ + "/" + name),
      held_(parent.held_ == nullptr ? &parent : parent.held_),
      depth_(parent.depth_ + 1) {
  if (depth_ < levels_held_apart) return;  // opened when listed
  // Held itself, for the folders below it. Not through a link: the entry
  // was a folder of its own when listed.
  listing_ = open_listing(dirfd(static_cast<DIR*>(held_->listing_)), path_, O_NOFOLLOW, error_);
  path_.clear();
  held_ = nullptr;
  depth_ = 0;
}

walked_folder::~walked_folder() {
  if (listing_ != nullptr) closedir(static_cast<DIR*>(listing_));
}

std::optional<std::vector<folder_entry>> walked_folder::entries(bool kinds_only) {
  // A folder held was opened as it was made; any other is opened now, from
  // the folder held above it, and closed once listed.
  DIR* folder = held_ == nullptr ? static_cast<DIR*>(listing_)
                                 : open_listing(dirfd(static_cast<DIR*>(held_->listing_)), path_, O_NOFOLLOW, error_);
  if (folder == nullptr) return std::nullopt;
  // One look at the folder itself tells whether it can be searched, which
  // a look at each entry would otherwise say, one by one.
  struct stat self;
  const bool listing_suffices = kinds_only && fstatat(dirfd(folder), ".", &self, 0) == 0;
  std::vector<folder_entry> entries;
  for (;;) {
    errno = 0;
    const dirent* entry = readdir(folder);
    if (entry == nullptr) break;
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    folder_entry found{std::string(name), {}};
    struct stat st;
    if (listing_suffices && (entry->d_type == DT_REG || entry->d_type == DT_DIR)) {
      found.facts.kind = entry->d_type == DT_DIR ? path_kind::folder : path_kind::file;
    } else if (fstatat(dirfd(folder), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
      // A link is followed to learn what it leads to; a link to a folder is
      // not walked: it is neither a file nor a folder of the walk's. One
      // that leads nowhere (broken, or a loop) is out of reach, as a file
      // that cannot be examined is, so that an outline it stands for is
      // a failure and not passed over.
      const bool link = S_ISLNK(st.st_mode);
      struct stat target;
      if (link && fstatat(dirfd(folder), entry->d_name, &target, 0) != 0) {
        found.error = errno;
      } else {
        found.facts = facts_of(link ? target : st);
        if (link && found.facts.kind == path_kind::folder) found.facts.kind = path_kind::other;
      }
    } else {
      // Listed but out of reach (a folder that may be read but not
      // searched): the listing's own word on its kind, and why.
      found.error = errno;
      found.facts.kind = entry->d_type == DT_DIR ? path_kind::folder : entry->d_type == DT_REG ? path_kind::file
                                                                                                : path_kind::missing;
    }
    entries.push_back(std::move(found));
  }
  const int listing_error = errno;
  if (held_ != nullptr) closedir(folder);
  if (listing_error != 0) {
    error_ = listing_error;
    return std::nullopt;
  }
  return entries;
}

int make_folders(const std::string& path, std::vector<std::string>& made) {
  // Most folders are there already, or need only themselves made; the
  // parents are made only where the folder's own mkdir says they are
  // missing. Another worker may make the same folder at the same moment.
  if (mkdir(path.c_str(), 0777) == 0) {
    made.push_back(path);
  } else if (errno == ENOENT) {
    const std::size_t parent_end = path.find_last_not_of('/', path.find_last_of('/'));
    if (path.find('/') == std::string::npos || parent_end == std::string::npos) return ENOENT;
    if (const int error = make_folders(path.substr(0, parent_end + 1), made); error != 0) return error;
    if (mkdir(path.c_str(), 0777) == 0) {
      made.push_back(path);
    } else if (errno != EEXIST) {
      return errno;
    }
  } else if (errno != EEXIST) {
    return errno;
  }
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return errno;
  return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
}

bool remove_empty_folder(const std::string& path) { return rmdir(path.c_str()) == 0; }

std::string_view last_component(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const std::size_t slash = path.size() > 1 ? path.find_last_of('/') : std::string_view::npos;
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::optional<std::pair<std::uint64_t, std::uint64_t>> console_identity(int stream) {
  struct stat st;
  if (fstat(stream, &st) != 0 || S_ISCHR(st.st_mode)) return std::nullopt;
  return facts_of(st).identity;
}

char path_separator() { return '/'; }
bool is_path_separator(char c) { return c == '/'; }
std::string name_key(std::string_view path) { return std::string(path); }

std::vector<std::string> expand_wildcards(std::vector<std::string> args) { return args; }

void defer_interrupts() {
  deferring.store(true);
  install_handlers();
}

void leave_interrupts_to_other_threads() {
  const sigset_t held = cleanup_signal_set();
  interrupts_left_here = pthread_sigmask(SIG_BLOCK, &held, nullptr) == 0;
}

void hold_output_folders_in_this_thread() { holding_output_folders = true; }

namespace {

// The mask of the thread that holds the signals while it starts threads,
// as it was before.
thread_local sigset_t mask_before_starting;

}  // namespace

interrupts_held_while_starting_threads::interrupts_held_while_starting_threads() {
  const sigset_t held = cleanup_signal_set();
  pthread_sigmask(SIG_BLOCK, &held, &mask_before_starting);
}

interrupts_held_while_starting_threads::~interrupts_held_while_starting_threads() {
  pthread_sigmask(SIG_SETMASK, &mask_before_starting, nullptr);
}

void stop_waiting(std::thread& worker) {
  if (worker.joinable()) static_cast<void>(pthread_kill(worker.native_handle(), wake_signal));
}

void stop_run() {
  int none = 0;
  noted_signal.compare_exchange_strong(none, SIGINT);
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
  } while (got == -1 && retry_interrupted());
  return got;
}

bool write_all(int fd, const char* data, std::size_t size) {
  while (size != 0) {
    ssize_t put = write(fd, data, size);
    if (put == -1 && retry_interrupted()) continue;
    if (put == 0) errno = EIO;  // a write that moves nothing says no reason of its own
    if (put <= 0) return false;
    data += put;
    size -= static_cast<std::size_t>(put);
    if (size != 0 && noted_signal.load() != 0) {
      errno = EINTR;  // cut short by the interrupt: the rest would wait
      return false;
    }
  }
  return true;
}

std::ptrdiff_t write_some(int fd, const char* data, std::size_t size) {
  ssize_t put;
  do {
    put = write(fd, data, size);
  } while (put == -1 && retry_interrupted());
  return put;
}

std::size_t write_promptly(int fd, const char* data, std::size_t size) {
  // Pieces that a pipe with room for any takes whole, each after a short
  // wait for room at most.
  constexpr int wait_ms = 100;
  std::size_t written = 0;
  while (written < size) {
    pollfd ready{fd, POLLOUT, 0};
    int polled;
    do {
      polled = poll(&ready, 1, wait_ms);
    } while (polled == -1 && errno == EINTR);
    if (polled != 1 || (ready.revents & POLLOUT) == 0) break;
    const ssize_t put = write(fd, data + written, std::min<std::size_t>(size - written, PIPE_BUF));
    if (put == -1 && errno == EINTR) continue;
    if (put <= 0) break;
    written += static_cast<std::size_t>(put);
  }
  return written;
}

bool close_fd(int fd) {
  // Not retried on EINTR: Linux has released the descriptor by then, and a
  // second close could hit a descriptor opened meanwhile.
  return close(fd) == 0;
}

}  // namespace qvxfer::platform
