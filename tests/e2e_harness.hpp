// The end-to-end harness: runs the built qvxfer in a fresh temporary folder
// and captures the exact console bytes, the exit status (or the signal that
// ended it) and the files it leaves; the texts it prints; the fixture.
// Its settings come from the command line (e2e_test.cpp's main).
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "reference_convert.hpp"
#include "version.hpp"

namespace qvxfer::e2e {

namespace fs = std::filesystem;

inline std::string tool_path;
inline std::string sample_path;
inline std::string runner_path;
inline std::string shim_path;
inline bool windows_build = false;
inline bool sanitized_build = false;

inline bool on_windows_build() { return windows_build; }

// The console in the platform's text handling: LF becomes CR LF on Windows.
inline std::string console_text(std::string_view text) {
  std::string out;
  for (char ch : text) {
    if (ch == '\n' && on_windows_build()) out += '\r';
    out += ch;
  }
  return out;
}

inline std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_file(const fs::path& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// captured: a pipe read at once; closed; full: /dev/full; abandoned: a pipe
// closed after the first line; discarded: /dev/null; file: a file of the
// test's choosing; stalling: a non-blocking pipe read slowly, so that
// writes to it are cut short or refused now and then; stalled: a pipe read
// only once the tool has ended, so that its writes wait once it is full.
enum class console_mode { captured, closed, full, abandoned, discarded, file, stalling, stalled };

struct run_result {
  int status = -1;  // exit status, or -1 when the process did not exit normally
  int signal = 0;   // the signal that ended the process, if one did
  std::string out;
  std::string err;
};

// How the tool is started, beyond its arguments.
struct run_options {
  console_mode mode = console_mode::captured;
  fs::path console_file;          // for console_mode::file: standard output goes there
  int console_flags = O_WRONLY;   // ... opened with these flags (O_APPEND, O_TRUNC)
  std::vector<std::string> env;   // NAME=VALUE, added to the tool's environment
  bool unprivileged = false;      // run as nobody when the tests run as root
  std::vector<gid_t> groups;      // ... with these supplementary groups
  fs::path tool;                  // another copy of the tool to run, if set
  fs::path standard_input;        // standard input comes from this file, if set
  std::string piped_input;        // else, where set, from a pipe that holds these bytes (64 KiB at most)
  int error_fd = -1;              // standard error goes to this descriptor (a terminal), if set
  bool error_with_output = false; // ... else where standard output goes, as a shell's 2>&1 does, if set
  bool close_error = false;       // standard error is closed, as a shell's 2>&- does
  int ignored_signal = 0;         // a signal ignored when the tool starts (nohup, trap '' HUP), if set
  bool close_input = false;       // standard input is closed, as a shell's <&- does
  rlim_t file_size_limit = 0;     // the most bytes a file may hold (ulimit -f), if set
  rlim_t descriptor_limit = 0;    // the most descriptors open at once (ulimit -n), if set
};

// Reads both pipes until both are closed, so that neither can fill up and
// stall the child. An abandoned console is closed after its first line.
inline void drain(int out_fd, int err_fd, console_mode mode, run_result& result) {
  std::vector<pollfd> fds = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  std::string* sinks[] = {&result.out, &result.err};
  int open_count = out_fd >= 0 ? 2 : 1;
  if (out_fd < 0) fds[0].fd = -1;
  while (open_count > 0) {
    if (poll(fds.data(), fds.size(), -1) < 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buf[65536];
      const bool slowly = i == 0 && mode == console_mode::stalling;
      if (slowly) usleep(1000);
      ssize_t got = read(fds[i].fd, buf, slowly ? 4096 : sizeof buf);
      if (got > 0) sinks[i]->append(buf, static_cast<std::size_t>(got));
      bool abandon = i == 0 && mode == console_mode::abandoned &&
                     result.out.find('\n') != std::string::npos;
      if (got <= 0 || abandon) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
}

inline constexpr uid_t nobody = 65534;

// The tool, started and not yet waited for: a test may signal it meanwhile.
struct running_tool {
  pid_t pid = -1;
  int out_fd = -1;
  int err_fd = -1;
  console_mode mode = console_mode::captured;

  run_result finish() {
    run_result result;
    drain(mode == console_mode::stalled ? -1 : out_fd, err_fd, mode, result);
    int status = 0;
    waitpid(pid, &status, 0);
    if (mode == console_mode::stalled) {
      char buf[65536];
      for (ssize_t got; (got = read(out_fd, buf, sizeof buf)) > 0;) result.out.append(buf, static_cast<std::size_t>(got));
      close(out_fd);
    }
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    return result;
  }

  // finish(), for a run that should end by itself but might wait for ever
  // (on a FIFO, a stalled console): should it still run after 10 s,
  // `rescue` is called once (a writer for the FIFO, SIGKILL), so that the
  // test fails rather than hangs.
  run_result finish_or_rescue(const std::function<void()>& rescue) {
    std::atomic<bool> ended{false};
    std::thread rescuer([&] {
      for (int i = 0; i < 1000 && !ended.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      if (!ended.load()) rescue();
    });
    const run_result result = finish();
    ended.store(true);
    rescuer.join();
    return result;
  }
};

inline running_tool start_tool(const fs::path& dir, const std::vector<std::string>& args, const run_options& options = {}) {
  std::vector<std::string> argv_strings;
  if (!runner_path.empty()) argv_strings.push_back(runner_path);
  argv_strings.push_back(options.tool.empty() ? tool_path : options.tool.string());
  argv_strings.insert(argv_strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& s : argv_strings) argv.push_back(s.data());
  argv.push_back(nullptr);

  const console_mode mode = options.mode;
  int out_pipe[2] = {-1, -1};
  int err_pipe[2];
  if (mode == console_mode::captured || mode == console_mode::abandoned || mode == console_mode::stalling ||
      mode == console_mode::stalled) {
    if (pipe(out_pipe) != 0) return {};
    if (mode == console_mode::stalling) fcntl(out_pipe[1], F_SETFL, O_NONBLOCK);
  }
  if (pipe(err_pipe) != 0) return {};
  int in_pipe[2] = {-1, -1};
  if (!options.piped_input.empty()) {
    if (pipe(in_pipe) != 0 || write(in_pipe[1], options.piped_input.data(), options.piped_input.size()) !=
                                  static_cast<ssize_t>(options.piped_input.size())) {
      return {};
    }
    close(in_pipe[1]);
  }
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(127);
    switch (mode) {
      case console_mode::closed:
        close(1);
        break;
      case console_mode::full:
        dup2(open("/dev/full", O_WRONLY), 1);
        break;
      case console_mode::discarded:
        dup2(open("/dev/null", O_WRONLY), 1);
        break;
      case console_mode::file:
        dup2(open(options.console_file.c_str(), options.console_flags, 0666), 1);
        break;
      default:
        dup2(out_pipe[1], 1);
        close(out_pipe[0]);
        close(out_pipe[1]);
    }
    dup2(options.error_fd >= 0 ? options.error_fd : options.error_with_output ? 1 : err_pipe[1], 2);
    close(err_pipe[0]);
    close(err_pipe[1]);
    if (!options.standard_input.empty()) {
      // Opened where standard output was closed, it must not stay there too.
      const int input = open(options.standard_input.c_str(), O_RDONLY);
      dup2(input, 0);
      if (input != 0) close(input);
    }
    if (in_pipe[0] >= 0) {
      dup2(in_pipe[0], 0);
      close(in_pipe[0]);
    }
    if (options.close_input) close(0);
    if (options.close_error) close(2);
    if (options.file_size_limit != 0) {
      const rlimit limit = {options.file_size_limit, options.file_size_limit};
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(127);
    }
    if (options.descriptor_limit != 0) {
      // Counted from the standard three alone: a descriptor the test
      // runner leaves open would take one of the few the limit allows.
      for (int fd = 3; fd < 1024; ++fd) close(fd);
      const rlimit limit = {options.descriptor_limit, options.descriptor_limit};
      if (setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(127);
    }
    // The tool's cleanup keeps a signal ignored where it was ignored at its
    // start: the test runner's own dispositions must not leak in.
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1}) signal(sig, SIG_DFL);
    if (options.ignored_signal != 0) signal(options.ignored_signal, SIG_IGN);
    for (const std::string& var : options.env) putenv(const_cast<char*>(var.c_str()));
    if (options.unprivileged && geteuid() == 0 &&
        (setgroups(options.groups.size(), options.groups.data()) != 0 || setgid(nobody) != 0 ||
         setuid(nobody) != 0)) {
      _exit(127);
    }
    execv(argv[0], argv.data());
    _exit(127);
  }
  if (out_pipe[1] >= 0) close(out_pipe[1]);
  if (in_pipe[0] >= 0) close(in_pipe[0]);
  close(err_pipe[1]);
  return {pid, out_pipe[0], err_pipe[0], mode};
}

inline run_result run_tool(const fs::path& dir, const std::vector<std::string>& args, const run_options& options = {}) {
  return start_tool(dir, args, options).finish();
}

// Standard output into `file`, opened with `flags`, as a shell's > or >> does.
inline run_options console_into(const fs::path& file, int flags) {
  run_options options;
  options.mode = console_mode::file;
  options.console_file = file;
  options.console_flags = flags;
  return options;
}

// text followed by the number n. (GCC 12 warns of an overlap that cannot
// happen in "text" + std::to_string(n) on some targets.)
inline std::string numbered(std::string_view text, long long n) {
  std::string result(text);
  result += std::to_string(n);
  return result;
}

// The tool natively on this machine, where the shim and POSIX signals reach it.
inline bool is_posix_native() { return !on_windows_build() && runner_path.empty(); }

// Whether the fault shim can be loaded into the tool; a test that needs it
// skips with shim_missing otherwise.
inline bool shim_usable() { return !shim_path.empty() && is_posix_native(); }
inline constexpr const char* shim_missing = "needs the fault shim, in a native build";

// The tool run as nobody, when the tests run as root, from a copy in
// `dir`, which nobody can reach where the build's own may lie beyond it.
inline run_options as_nobody(const fs::path& dir) {
  fs::copy_file(tool_path, dir / "qvxfer", fs::copy_options::overwrite_existing);
  fs::permissions(dir / "qvxfer", fs::perms(0755));
  run_options options;
  options.unprivileged = true;
  options.tool = dir / "qvxfer";
  return options;
}

// The tool run with the shim making `fault` happen (fault_shim.cpp).
inline run_options with_fault(const std::string& fault, console_mode mode = console_mode::captured) {
  run_options options;
  options.mode = mode;
  options.env = {"LD_PRELOAD=" + shim_path, "QVXFER_FAIL=" + fault, "ASAN_OPTIONS=verify_asan_link_order=0"};
  return options;
}

inline run_result run_tool(const fs::path& dir, const std::vector<std::string>& args, console_mode mode) {
  run_options options;
  options.mode = mode;
  return run_tool(dir, args, options);
}

// The release's version and month come from the build, as the tool's do.
inline const std::string title = "\nQuorvane --> VELDRAN conversion program, Version " + std::string(version) + "\n";

inline const std::string help_text =
    title + "\n"
    "\n\nThis is a conversion program for converting Quorvane outline\n"
    "files to VELDRAN files.  The process is as follows:\n\n"
    "Convert each Quorvane file to the intermediate format created\n"
    "by this program.  Then use the FILE INPUT STRUCTURED command\n"
    "in VELDRAN to read that file into VELDRAN.\n\n"
    "To use this conversion program, you must specify\n"
    "the filename to be converted and (optionally) the\n"
    "the name for the converted file.  For example:\n\n"
    "qvxfer input.fil output.fil\n\n";

inline std::string announcement(std::string_view in, std::string_view out) {
  return title + "Release " + std::string(version) + " of " + std::string(release_month) +
         ", for VELDRAN FILE INPUT STRUCTURED.\n\n"
         "Inputting from <" + std::string(in) + ">\nOutputting to <" + std::string(out) + ">\n\n";
}

inline std::string success(std::string_view in, std::string_view out) {
  return "\n\nConversion successful: <" + std::string(in) + "> --> <" + std::string(out) + ">\n";
}

inline const std::string failure = "Error converting the file.  Conversion cancelled.\n\n";

inline const std::string too_many_names =
    "\nGive exactly one input file and one output file.\n"
    "To convert many outlines into a folder, name it with -d: qvxfer -d FOLDER INPUT...\n";

inline const std::string small_outline = "My notes\r\n  Work\r\nfirst\r\nsecond\r\n    Deep\r\n";
inline const std::string small_output =
    ".Head 0 My notes\r\n.HEAD 2 Work\r\nfirst\t\r\nsecond\r\n.HEAD 4 Deep\r\n";
inline const std::string small_echo = ".Head 0\nMy notes\n.HEAD 2 Work\nfirst\nsecond\n.HEAD 4 Deep";

class e2e : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(tool_path.empty()) << "run with --qvxfer=PATH";
    std::string templ = (fs::temp_directory_path() / "qvxfer-e2e-XXXXXX").string();
    ASSERT_NE(mkdtemp(templ.data()), nullptr);
    dir_ = templ;
  }
  void TearDown() override { fs::remove_all(dir_); }

  // The names in the folder, to prove that nothing else was created.
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  void expect_run(const run_result& r, int status, const std::string& console) const {
    EXPECT_EQ(r.status, status);
    EXPECT_EQ(r.out, console_text(console));
    EXPECT_EQ(r.err, "");
  }

  fs::path dir_;
};

}  // namespace qvxfer::e2e
