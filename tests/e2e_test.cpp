// End-to-end tests: run the built qvxfer in a fresh temporary folder and
// check the exact console bytes, the exit status and the files it leaves.
//
// Arguments after GoogleTest's own:
//   --qvxfer=PATH   the tool to run (required)
//   --sample=PATH   the sample outline shipped in examples/
//   --runner=PATH   a program to start the tool with: Wine for the Windows
//                   build, qemu-user for a cross build
//   --windows       the tool is the Windows build: it keeps the console in
//                   text mode, so its line breaks arrive as CR LF, and
//                   POSIX-only cases are skipped
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "reference_convert.hpp"

namespace {

namespace fs = std::filesystem;

std::string tool_path;
std::string sample_path;
std::string runner_path;
bool windows_build = false;

bool on_windows_build() { return windows_build; }

// The console in the platform's text handling: LF becomes CR LF on Windows.
std::string console_text(std::string_view text) {
  std::string out;
  for (char ch : text) {
    if (ch == '\n' && on_windows_build()) out += '\r';
    out += ch;
  }
  return out;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const fs::path& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

enum class console_mode { captured, closed, full, abandoned };

struct run_result {
  int status = -1;  // exit status, or -1 when the process did not exit normally
  std::string out;
  std::string err;
};

// Reads both pipes until both are closed, so that neither can fill up and
// stall the child. An abandoned console is closed after its first line.
void drain(int out_fd, int err_fd, console_mode mode, run_result& result) {
  std::vector<pollfd> fds = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  std::string* sinks[] = {&result.out, &result.err};
  int open_count = out_fd >= 0 ? 2 : 1;
  if (out_fd < 0) fds[0].fd = -1;
  while (open_count > 0) {
    if (poll(fds.data(), fds.size(), -1) < 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buf[65536];
      ssize_t got = read(fds[i].fd, buf, sizeof buf);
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

run_result run_tool(const fs::path& dir, const std::vector<std::string>& args,
                    console_mode mode = console_mode::captured) {
  std::vector<std::string> argv_strings;
  if (!runner_path.empty()) argv_strings.push_back(runner_path);
  argv_strings.push_back(tool_path);
  argv_strings.insert(argv_strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& s : argv_strings) argv.push_back(s.data());
  argv.push_back(nullptr);

  int out_pipe[2] = {-1, -1};
  int err_pipe[2];
  if (mode == console_mode::captured || mode == console_mode::abandoned) {
    if (pipe(out_pipe) != 0) return {};
  }
  if (pipe(err_pipe) != 0) return {};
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
      default:
        dup2(out_pipe[1], 1);
        close(out_pipe[0]);
        close(out_pipe[1]);
    }
    dup2(err_pipe[1], 2);
    close(err_pipe[0]);
    close(err_pipe[1]);
    execv(argv[0], argv.data());
    _exit(127);
  }
  run_result result;
  if (out_pipe[1] >= 0) close(out_pipe[1]);
  close(err_pipe[1]);
  drain(out_pipe[0], err_pipe[0], mode, result);
  int status = 0;
  waitpid(pid, &status, 0);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

const std::string help_text =
    "\nQuorvane --> VELDRAN conversion program, Version 1.01\n\n"
    "\n\nThis is a conversion program for converting Quorvane outline\n"
    "files to VELDRAN files.  The process is as follows:\n\n"
    "Convert each Quorvane file to the intermediate format created\n"
    "by this program.  Then use the FILE INPUT STRUCTURED command\n"
    "in VELDRAN to read that file into VELDRAN.\n\n"
    "To use this conversion program, you must specify\n"
    "the filename to be converted and (optionally) the\n"
    "the name for the converted file.  For example:\n\n"
    "qvxfer input.fil output.fil\n\n";

std::string announcement(std::string_view in, std::string_view out) {
  return "\nQuorvane --> VELDRAN conversion program, Version 1.01\n"
         "Release 1.01 of December 2026, for VELDRAN FILE INPUT STRUCTURED.\n\n"
         "Inputting from <" + std::string(in) + ">\nOutputting to <" + std::string(out) + ">\n\n";
}

std::string success(std::string_view in, std::string_view out) {
  return "\n\nConversion successful: <" + std::string(in) + "> --> <" + std::string(out) + ">\n";
}

const std::string failure = "Error converting the file.  Conversion cancelled.\n\n";

const std::string small_outline = "My notes\r\n  Work\r\nfirst\r\nsecond\r\n    Deep\r\n";
const std::string small_output =
    ".Head 0 My notes\r\n.HEAD 2 Work\r\nfirst\t\r\nsecond\r\n.HEAD 4 Deep\r\n";
const std::string small_echo = ".Head 0\nMy notes\n.HEAD 2 Work\nfirst\nsecond\n.HEAD 4 Deep";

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

TEST_F(e2e, no_argument_prints_help) {
  expect_run(run_tool(dir_, {}), 1, help_text);
  EXPECT_TRUE(entries().empty());
}

// The options are only what no file of that name could be: the help text
// (now with status 0) and the version, where argument 1 cannot be opened.
TEST_F(e2e, options_when_no_such_file_exists) {
  struct option_case {
    std::vector<std::string> args;
    int status;
    std::string console;
  };
  std::vector<option_case> cases = {
      {{"--help"}, 0, help_text},
      {{"-h"}, 0, help_text},
      {{"--help", "out.fil"}, 0, help_text},
      {{"--version"}, 0, "qvxfer 1.01\n"},
      {{"--version", "out.fil", "more"}, 0, "qvxfer 1.01\n"},
      {{"--HELP"}, 1, "Error opening <--HELP>"},
      {{"-help"}, 1, "Error opening <-help>"},
      {{"out.fil", "--help"}, 1, "Error opening <out.fil>"},
  };
  // "/?" is the Windows custom; elsewhere it is just a name.
  if (on_windows_build()) {
    cases.push_back({{"/?"}, 0, help_text});
  } else {
    cases.push_back({{"/?"}, 1, "Error opening </?>"});
  }
  for (const option_case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    expect_run(run_tool(dir_, c.args), c.status, c.console);
  }
  EXPECT_TRUE(entries().empty());
}

TEST_F(e2e, files_named_like_options_are_converted) {
  for (const std::string name : {"--help", "-h", "--version"}) {
    SCOPED_TRACE(name);
    write_file(dir_ / name, small_outline);
    expect_run(run_tool(dir_, {name, "out.fil"}), 0,
               announcement(name, "out.fil") + small_echo + success(name, "out.fil"));
    EXPECT_EQ(read_file(dir_ / "out.fil"), small_output);
    expect_run(run_tool(dir_, {name}), 1, "\nNeed to specify output filename.\nafter input filename.\n\n");
  }
}

TEST_F(e2e, missing_input_is_reported_before_missing_output_name) {
  expect_run(run_tool(dir_, {"nope.fil"}), 1, "Error opening <nope.fil>");
  expect_run(run_tool(dir_, {"nope.fil", "out.fil"}), 1, "Error opening <nope.fil>");
  EXPECT_TRUE(entries().empty());
}

TEST_F(e2e, single_argument_asks_for_output_and_creates_nothing) {
  write_file(dir_ / "in.fil", small_outline);
  expect_run(run_tool(dir_, {"in.fil"}), 1,
             "\nNeed to specify output filename.\nafter input filename.\n\n");
  EXPECT_EQ(entries(), std::vector<std::string>{"in.fil"});
}

TEST_F(e2e, successful_run) {
  write_file(dir_ / "in.fil", small_outline);
  expect_run(run_tool(dir_, {"in.fil", "out.fil"}), 0,
             announcement("in.fil", "out.fil") + small_echo + success("in.fil", "out.fil"));
  EXPECT_EQ(read_file(dir_ / "out.fil"), small_output);
}

TEST_F(e2e, sample_outline_converts_as_the_reference_does) {
  fs::copy_file(sample_path, dir_ / "sample.fil");
  std::string input = read_file(dir_ / "sample.fil");
  ASSERT_FALSE(input.empty());
  auto ref = qvxfer::reference::convert(input);
  expect_run(run_tool(dir_, {"sample.fil", "sample.out"}), 0,
             announcement("sample.fil", "sample.out") + ref.echo + success("sample.fil", "sample.out"));
  EXPECT_EQ(read_file(dir_ / "sample.out"), ref.output);
}

// An outline of many blocks, which the tool reads ahead of need from a
// regular file: the sample's lines over and over, 1.5 MiB in all.
TEST_F(e2e, outline_of_many_blocks_converts_as_the_reference_does) {
  const std::string sample = read_file(sample_path);
  ASSERT_FALSE(sample.empty());
  std::string input;
  while (input.size() < (3u << 19)) input += sample;
  write_file(dir_ / "in.fil", input);
  auto ref = qvxfer::reference::convert(input);
  expect_run(run_tool(dir_, {"in.fil", "out.fil"}), 0,
             announcement("in.fil", "out.fil") + ref.echo + success("in.fil", "out.fil"));
  EXPECT_EQ(read_file(dir_ / "out.fil"), ref.output);
}

TEST_F(e2e, arguments_after_the_second_are_ignored) {
  write_file(dir_ / "in.fil", small_outline);
  expect_run(run_tool(dir_, {"in.fil", "out.fil", "extra.fil", "-x"}), 0,
             announcement("in.fil", "out.fil") + small_echo + success("in.fil", "out.fil"));
  EXPECT_EQ(read_file(dir_ / "out.fil"), small_output);
  EXPECT_EQ(entries(), (std::vector<std::string>{"in.fil", "out.fil"}));
}

TEST_F(e2e, existing_output_is_truncated) {
  write_file(dir_ / "in.fil", small_outline);
  write_file(dir_ / "out.fil", std::string(10000, 'z'));
  EXPECT_EQ(run_tool(dir_, {"in.fil", "out.fil"}).status, 0);
  EXPECT_EQ(read_file(dir_ / "out.fil"), small_output);
}

TEST_F(e2e, output_that_cannot_be_created) {
  write_file(dir_ / "in.fil", small_outline);
  expect_run(run_tool(dir_, {"in.fil", "no/such/dir/out.fil"}), 1,
             announcement("in.fil", "no/such/dir/out.fil") + "Error opening output file");
}

TEST_F(e2e, directory_as_input_is_an_input_that_cannot_be_opened) {
  fs::create_directory(dir_ / "folder");
  expect_run(run_tool(dir_, {"folder", "out.fil"}), 1, "Error opening <folder>");
  EXPECT_EQ(entries(), std::vector<std::string>{"folder"});
}

// Every path that leads to the input must be refused as an output, and the
// input must come through byte-identical.
TEST_F(e2e, output_naming_the_input_is_refused) {
  write_file(dir_ / "in.fil", small_outline);
  fs::create_directory(dir_ / "sub");
  fs::create_hard_link(dir_ / "in.fil", dir_ / "hard.fil");
  std::vector<std::string> outputs = {"in.fil", "sub/../in.fil", (dir_ / "in.fil").string(),
                                      "hard.fil"};
  if (on_windows_build()) {
    std::cout << "[  NOTE    ] symbolic link case skipped: POSIX-only\n";
  } else {
    fs::create_symlink("in.fil", dir_ / "soft.fil");
    outputs.push_back("soft.fil");
  }
  for (const std::string& out : outputs) {
    SCOPED_TRACE(out);
    expect_run(run_tool(dir_, {"in.fil", out}), 1,
               announcement("in.fil", out) + "Error opening output file");
    EXPECT_EQ(read_file(dir_ / "in.fil"), small_outline);
  }
}

TEST_F(e2e, deep_indents_are_counted_truly) {
  for (std::size_t spaces : {40000u, 70000u}) {
    write_file(dir_ / "in.fil", "T\r\n" + std::string(spaces, ' ') + "x\r\n");
    run_result r = run_tool(dir_, {"in.fil", "out.fil"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(dir_ / "out.fil"), ".Head 0 T\r\n.HEAD " + std::to_string(spaces) + " x\r\n");
  }
}

TEST_F(e2e, full_disk_is_a_failed_conversion) {
  if (on_windows_build()) GTEST_SKIP() << "needs /dev/full, which Windows lacks";
  const std::string big = small_outline + std::string(1 << 20, 'w') + "\r\n";
  for (const std::string& input : {std::string(), small_outline, big}) {
    write_file(dir_ / "in.fil", input);
    run_result r = run_tool(dir_, {"in.fil", "/dev/full"});
    EXPECT_EQ(r.status, 1) << input.size() << " bytes";
    EXPECT_EQ(r.err, "");
    std::string head = announcement("in.fil", "/dev/full");
    EXPECT_EQ(r.out.substr(0, head.size()), head);
    ASSERT_GE(r.out.size(), failure.size());
    EXPECT_EQ(r.out.substr(r.out.size() - failure.size()), failure);
    if (input.size() < 1000) {
      EXPECT_EQ(r.out, head + qvxfer::reference::convert(input).echo + failure);
    }
  }
}

// A read error is not the end of the input. Reading /proc/self/mem from its
// start fails (EIO: nothing is mapped at address 0) although it opens fine.
TEST_F(e2e, read_error_is_a_failed_conversion) {
  if (on_windows_build() || access("/proc/self/mem", R_OK) != 0) {
    GTEST_SKIP() << "needs Linux's /proc/self/mem";
  }
  expect_run(run_tool(dir_, {"/proc/self/mem", "out.fil"}), 1,
             announcement("/proc/self/mem", "out.fil") + ".Head 0" + failure);
  EXPECT_EQ(read_file(dir_ / "out.fil"), ".Head 0 ");
}

// The echo is a preview: a console that is closed, full or abandoned by its
// reader must not cost a byte of the file nor change the exit status.
TEST_F(e2e, failing_console_does_not_cost_the_file) {
  if (on_windows_build()) GTEST_SKIP() << "needs POSIX console redirection (closed, /dev/full)";
  std::string input;
  for (int i = 0; i < 40000; ++i) input += i % 5 == 0 ? "  Heading\r\n" : "some text here\r\n";
  write_file(dir_ / "in.fil", input);
  const std::string expected = qvxfer::reference::convert(input).output;
  for (console_mode mode : {console_mode::closed, console_mode::full, console_mode::abandoned}) {
    fs::remove(dir_ / "out.fil");
    run_result r = run_tool(dir_, {"in.fil", "out.fil"}, mode);
    EXPECT_EQ(r.status, 0) << "console mode " << static_cast<int>(mode);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_file(dir_ / "out.fil"), expected) << "console mode " << static_cast<int>(mode);
  }
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    auto value = [&](std::string_view key) { return std::string(arg.substr(key.size())); };
    if (arg.starts_with("--qvxfer=")) tool_path = fs::absolute(value("--qvxfer=")).string();
    if (arg.starts_with("--sample=")) sample_path = fs::absolute(value("--sample=")).string();
    if (arg.starts_with("--runner=")) runner_path = value("--runner=");
    if (arg == "--windows") windows_build = true;
  }
  setenv("WINEDEBUG", "-all", 1);
  return RUN_ALL_TESTS();
}
