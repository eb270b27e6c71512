// End-to-end tests: run the built qvxfer in a fresh temporary folder and
// check the exact console bytes, the exit status and the files it leaves.
//
// Arguments after GoogleTest's own:
//   --qvxfer=PATH   the tool to run (required)
//   --sample=PATH   the sample outline shipped in examples/
//   --runner=PATH   a program to start the tool with: Wine for the Windows
//                   build, qemu-user for a cross build
//   --shim=PATH     the fault shim (fault_shim.cpp), for the cases where a
//                   system call must fail
//   --windows       the tool is the Windows build: it keeps the console in
//                   text mode, so its line breaks arrive as CR LF, and
//                   POSIX-only cases are skipped
//   --sanitized     the tool is built with AddressSanitizer, whose operator
//                   new does not call malloc: the shim cannot fail it
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "e2e_harness.hpp"
#include "reference_convert.hpp"

namespace {

using namespace qvxfer::e2e;

TEST_F(e2e, no_argument_prints_help) {
  expect_run(run_tool(dir_, {}), 1, help_text);
  EXPECT_TRUE(entries().empty());
}

// What --help prints after the help text: the forms and every option.
const std::string usage_text =
    "Usage:\n"
    "  qvxfer [-q] input.fil output.fil  convert one outline, showing it as it goes\n"
    "  qvxfer [-j N] -d DIR INPUT...     convert outlines and their folders into DIR\n"
    "  qvxfer --help | --version\n"
    "\n"
    "Options:\n"
    "  -d DIR, --output-dir=DIR  convert every INPUT into the folder DIR\n"
    "  -q, --quiet               convert without the preview\n"
    "  -j N, --jobs=N            convert N outlines at once (default: one per core)\n"
    "  -                         a name for standard input or standard output\n"
    "  --                        end the options: the rest are names, even -q\n"
    "  -h, --help                print this help (/? too on Windows)\n"
    "  --version                 print the version\n"
    "An option is taken as a file's name where a file of that name can be opened.\n";
const std::string help_answer = help_text + usage_text;

// --help prints the help text as it always read, then a line for each form
// and option, each within 80 columns: every option the tool takes is named.
TEST_F(e2e, help_names_every_option_within_80_columns) {
  const run_result r = run_tool(dir_, {"--help"});
  EXPECT_EQ(r.status, 0);
  const std::string out = console_text(help_text);
  ASSERT_EQ(r.out.substr(0, out.size()), out);
  const std::string added = r.out.substr(out.size());
  for (std::size_t start = 0, end; start < added.size(); start = end + 1) {
    end = added.find('\n', start);
    ASSERT_NE(end, std::string::npos) << "the help ends inside a line";
    const std::size_t columns = end - start - (on_windows_build() ? 1 : 0);
    EXPECT_LE(columns, 80u) << added.substr(start, end - start);
  }
  for (const char* option : {"-d DIR", "--output-dir=DIR", "-q,", "--quiet", "-j N", "--jobs=N", "\n  -  ",
                             "\n  --  ", "-h,", "--help", "--version"}) {
    EXPECT_NE(added.find(console_text(option)), std::string::npos) << option;
  }
}

// The options are only what no file of that name could be: the help text
// (now with status 0, and the forms and options after it) and the version,
// where argument 1 cannot be opened, whatever follows it; after "--" or
// another option they are names.
TEST_F(e2e, options_when_no_such_file_exists) {
  struct option_case {
    std::vector<std::string> args;
    int status;
    std::string console;
  };
  std::vector<option_case> cases = {
      {{"--help"}, 0, help_answer},
      {{"-h"}, 0, help_answer},
      {{"--help", "out.fil"}, 0, help_answer},
      {{"--version"}, 0, "qvxfer " + std::string(qvxfer::version) + "\n"},
      {{"--version", "out.fil"}, 0, "qvxfer " + std::string(qvxfer::version) + "\n"},
      {{"--help", "a.fil", "b.fil"}, 0, help_answer},
      {{"-h", "-d", "out", "a.fil"}, 0, help_answer},
      {{"--version", "a.fil", "b.fil", "c.fil"}, 0, "qvxfer " + std::string(qvxfer::version) + "\n"},
      {{"--HELP"}, 1, "Error opening <--HELP>"},
      {{"-help"}, 1, "Error opening <-help>"},
      {{"out.fil", "--help"}, 1, "Error opening <out.fil>"},
      {{"--", "--help"}, 1, "Error opening <--help>"},
      {{"--", "--version", "out.fil"}, 1, "Error opening <--version>"},
      {{"-q", "--help"}, 1, "Error opening <--help>"},
  };
  // "/?" is the Windows custom; elsewhere it is just a name.
  if (on_windows_build()) {
    cases.push_back({{"/?"}, 0, help_answer});
  } else {
    cases.push_back({{"/?"}, 1, "Error opening </?>"});
  }
  for (const option_case& c : cases) {
    SCOPED_TRACE(c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : ""));
    expect_run(run_tool(dir_, c.args), c.status, c.console);
  }
  EXPECT_TRUE(entries().empty());
}

TEST_F(e2e, files_named_like_options_are_converted) {
  for (const std::string name : {"--help", "-h", "--version", "--", "-j", "--jobs=2"}) {
    SCOPED_TRACE(name);
    write_file(dir_ / name, small_outline);
    expect_run(run_tool(dir_, {name, "out.fil"}), 0,
               announcement(name, "out.fil") + small_echo + success(name, "out.fil"));
    EXPECT_EQ(read_file(dir_ / "out.fil"), small_output);
    expect_run(run_tool(dir_, {name}), 1, "\nNeed to specify output filename.\nafter input filename.\n\n");
    expect_run(run_tool(dir_, {name, "out.fil", "c.fil"}), 1, too_many_names);
    fs::remove(dir_ / name);
  }
  // A FIFO so named is a file too, found so without opening it, which
  // would wait for a writer: the run goes on at once, here to refuse its
  // third name.
  if (!is_posix_native()) return;
  for (const std::string name : {"--help", "-h", "--version", "--", "-j", "-d", "-q", "--jobs=2"}) {
    SCOPED_TRACE("FIFO " + name);
    ASSERT_EQ(mkfifo((dir_ / name).c_str(), 0600), 0);
    expect_run(run_tool(dir_, {name, "out.fil", "c.fil"}), 1, too_many_names);
    fs::remove(dir_ / name);
  }
}

// -q and --quiet leave out the preview and nothing else, where no file of
// that name exists; a file named -q is converted like any other.
TEST_F(e2e, quiet_runs_print_the_messages_without_the_preview) {
  write_file(dir_ / "in.fil", small_outline);
  for (const std::string option : {"-q", "--quiet"}) {
    SCOPED_TRACE(option);
    fs::remove(dir_ / "out.fil");
    expect_run(run_tool(dir_, {option, "in.fil", "out.fil"}), 0,
               announcement("in.fil", "out.fil") + success("in.fil", "out.fil"));
    EXPECT_EQ(read_file(dir_ / "out.fil"), small_output);
    expect_run(run_tool(dir_, {option, "in.fil"}), 1, "\nNeed to specify output filename.\nafter input filename.\n\n");
    expect_run(run_tool(dir_, {option, "nope.fil", "out.fil"}), 1, "Error opening <nope.fil>");
    expect_run(run_tool(dir_, {option}), 1, help_text);
  }
  write_file(dir_ / "-q", small_outline);
  expect_run(run_tool(dir_, {"-q", "named.fil"}), 0,
             announcement("-q", "named.fil") + small_echo + success("-q", "named.fil"));
  EXPECT_EQ(read_file(dir_ / "named.fil"), small_output);
  expect_run(run_tool(dir_, {"-q", "in.fil", "out.fil"}), 1, too_many_names);
}

// An output spelt as an option (the options put last, `qvxfer notes.fil
// -q`) is never made: a later slip, `qvxfer -q notes.fil`, would convert
// it over the outline. Refused once the input is open, before anything is
// written; ./-q makes such a file, and one that exists is converted as
// any other. A batch's folder so too, and -d - (standard output).
TEST_F(e2e, an_output_spelt_as_an_option_is_never_made) {
  write_file(dir_ / "in.fil", small_outline);
  const auto refusal = [](const std::string& name, const std::string& kind) {
    return "qvxfer: the output <" + name + "> is spelt as an option, and no " + kind +
           " has that name.\nGive the options before the names, or write ./" + name + " to make a " + kind +
           " of that name.\n";
  };
  struct word_case {
    std::vector<std::string> args;
    std::string console;
  };
  const std::string standard_output_folder =
      "qvxfer: -d takes a folder, and - is standard output.\nWrite ./- to make a folder named -.\n";
  std::vector<word_case> cases;
  for (const std::string word : {"-q", "--quiet", "--help", "-h", "--version", "--", "-d", "-j", "--jobs", "--jobs=2",
                                 "--output-dir", "--output-dir=out", "-j4", "-dout", "-dq", "-qd", "-hq"}) {
    cases.push_back({{"in.fil", word}, refusal(word, "file")});
    cases.push_back({{"-q", "--", "in.fil", word}, refusal(word, "file")});
    cases.push_back({{"-d", word, "in.fil"}, refusal(word, "folder")});
  }
  cases.push_back({{"-d", "-", "in.fil"}, standard_output_folder});
  cases.push_back({{"-j", "2", "--output-dir", "-", "in.fil"}, standard_output_folder});
  // The input's own failure is told first, as for any output.
  cases.push_back({{"missing.fil", "-q"}, "Error opening <missing.fil>"});
  for (const word_case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1] + " " + c.args[2 % c.args.size()]);
    expect_run(run_tool(dir_, c.args), 1, c.console);
    EXPECT_EQ(entries(), std::vector<std::string>{"in.fil"});
  }
  expect_run(run_tool(dir_, {"-q", "in.fil", "./-q"}), 0, announcement("in.fil", "./-q") + success("in.fil", "./-q"));
  EXPECT_EQ(read_file(dir_ / "-q"), small_output);
  write_file(dir_ / "-q", "old");
  expect_run(run_tool(dir_, {"in.fil", "-q"}), 0, announcement("in.fil", "-q") + small_echo + success("in.fil", "-q"));
  EXPECT_EQ(read_file(dir_ / "-q"), small_output);
  fs::create_directory(dir_ / "--jobs=2");
  const run_result r = run_tool(dir_, {"-d", "--jobs=2", "in.fil"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(read_file(dir_ / "--jobs=2" / "in.vel"), small_output);
}

// "--" ends the options: every argument after it is a name, even one spelt
// as an option or a second "--", and "-" still names standard input or
// output. The options before it still count.
TEST_F(e2e, a_double_dash_ends_the_options) {
  write_file(dir_ / "-q.fil", small_outline);
  write_file(dir_ / "in.fil", small_outline);
  struct dash_case {
    std::vector<std::string> args;
    int status;
    std::string console;
    std::string output;  // the file converted, if any
  };
  const dash_case cases[] = {
      {{"--", "-q.fil", "out.vel"}, 0, announcement("-q.fil", "out.vel") + small_echo + success("-q.fil", "out.vel"),
       "out.vel"},
      {{"-q", "--", "in.fil", "out.vel"}, 0, announcement("in.fil", "out.vel") + success("in.fil", "out.vel"),
       "out.vel"},
      {{"--", "in.fil", "--"}, 1,
       "qvxfer: the output <--> is spelt as an option, and no file has that name.\n"
       "Give the options before the names, or write ./-- to make a file of that name.\n",
       ""},
      {{"--", "-q", "out.vel"}, 1, "Error opening <-q>", ""},
      {{"--", "-d", "out", "in.fil"}, 1, too_many_names, ""},
      {{"--", "-j", "0"}, 1, "Error opening <-j>", ""},
  };
  for (const dash_case& c : cases) {
    SCOPED_TRACE(c.args[1] + " " + c.args[2]);
    expect_run(run_tool(dir_, c.args), c.status, c.console);
    if (!c.output.empty()) {
      EXPECT_EQ(read_file(dir_ / c.output), small_output);
      fs::remove(dir_ / c.output);
    }
    EXPECT_EQ(entries(), (std::vector<std::string>{"-q.fil", "in.fil"}));
  }
  if (!is_posix_native()) return;
  run_options from_file;
  from_file.standard_input = dir_ / "in.fil";
  expect_run(run_tool(dir_, {"--", "-", "out.vel"}, from_file), 0,
             announcement("-", "out.vel") + small_echo + success("-", "out.vel"));
  EXPECT_EQ(read_file(dir_ / "out.vel"), small_output);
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

// "qvxfer *.fil" in a folder of outlines: the third name is refused before
// anything is opened, so the second outline is not converted over.
TEST_F(e2e, a_third_name_is_refused_and_nothing_is_touched) {
  write_file(dir_ / "a.fil", small_outline);
  write_file(dir_ / "b.fil", "second outline\r");
  write_file(dir_ / "c.fil", "third outline\r");
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"a.fil", "b.fil", "c.fil"}, {"a.fil", "b.fil", "c.fil", "-x"},
        {"nope.fil", "b.fil", "c.fil"}, {"--", "--version", "b.fil", "c.fil"}, {"-q", "a.fil", "b.fil", "c.fil"}}) {
    SCOPED_TRACE(args[0] + " ... " + args.back());
    expect_run(run_tool(dir_, args), 1, too_many_names);
  }
  EXPECT_EQ(read_file(dir_ / "a.fil"), small_outline);
  EXPECT_EQ(read_file(dir_ / "b.fil"), "second outline\r");
  EXPECT_EQ(read_file(dir_ / "c.fil"), "third outline\r");
  EXPECT_EQ(entries(), (std::vector<std::string>{"a.fil", "b.fil", "c.fil"}));
}

TEST_F(e2e, existing_output_is_replaced) {
  write_file(dir_ / "in.fil", small_outline);
  write_file(dir_ / "out.fil", std::string(10000, 'z'));
  EXPECT_EQ(run_tool(dir_, {"in.fil", "out.fil"}).status, 0);
  EXPECT_EQ(read_file(dir_ / "out.fil"), small_output);
}

TEST_F(e2e, output_that_cannot_be_created) {
  write_file(dir_ / "in.fil", small_outline);
  for (const std::string out : {"no/such/dir/out.fil", "", "new/"}) {
    SCOPED_TRACE("<" + out + ">");
    expect_run(run_tool(dir_, {"in.fil", out}), 1, announcement("in.fil", out) + "Error opening output file");
  }
  EXPECT_EQ(entries(), std::vector<std::string>{"in.fil"});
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

// Files past the limits of 32-bit offsets and times: an input of 2 GiB
// (sparse, all NUL bytes: one long text line), and an input and an
// existing output dated 2040. A 32-bit build must take them all.
TEST_F(e2e, files_of_2_gib_and_dated_2040_are_converted) {
  if (on_windows_build()) GTEST_SKIP() << "POSIX sparse files and times";
  {
    const int fd = open((dir_ / "big.fil").c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_NE(fd, -1);
    ASSERT_EQ(ftruncate(fd, off_t{1} << 31), 0);
    close(fd);
  }
  run_options discarded;
  discarded.mode = console_mode::discarded;
  run_result r = run_tool(dir_, {"big.fil", "/dev/null"}, discarded);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  fs::remove(dir_ / "big.fil");

  write_file(dir_ / "in.fil", small_outline);
  write_file(dir_ / "out.fil", "an earlier conversion");
  const timespec in_2040[2] = {{2209032000, 0}, {2209032000, 0}};  // 2040-01-01
  for (const char* name : {"in.fil", "out.fil"}) {
    ASSERT_EQ(utimensat(AT_FDCWD, (dir_ / name).c_str(), in_2040, 0), 0) << name;
  }
  expect_run(run_tool(dir_, {"in.fil", "out.fil"}), 0,
             announcement("in.fil", "out.fil") + small_echo + success("in.fil", "out.fil"));
  EXPECT_EQ(read_file(dir_ / "out.fil"), small_output);
}

// A read error is not the end of the input. Reading /proc/self/mem from its
// start fails (EIO: nothing is mapped at address 0) although it opens fine.
TEST_F(e2e, read_error_is_a_failed_conversion) {
  if (on_windows_build() || access("/proc/self/mem", R_OK) != 0) {
    GTEST_SKIP() << "needs Linux's /proc/self/mem";
  }
  expect_run(run_tool(dir_, {"/proc/self/mem", "out.fil"}), 1,
             announcement("/proc/self/mem", "out.fil") + ".Head 0" + failure);
  EXPECT_TRUE(entries().empty()) << "a failed conversion left a file behind";
}

// A console that stalls now and then takes writes cut short, and refuses
// others: what it shows must be the start of the console text, with no
// byte repeated or skipped, and the file must not suffer.
TEST_F(e2e, a_stalling_console_shows_the_start_of_the_console_text) {
  if (on_windows_build()) GTEST_SKIP() << "needs a POSIX non-blocking pipe";
  std::string input;
  while (input.size() < (4u << 20)) input += "  Heading\r\nsome text here\r\nand more\r\n";
  write_file(dir_ / "in.fil", input);
  const auto ref = qvxfer::reference::convert(input);
  const std::string console = announcement("in.fil", "out.fil") + ref.echo + success("in.fil", "out.fil");
  run_result r = run_tool(dir_, {"in.fil", "out.fil"}, console_mode::stalling);
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(read_file(dir_ / "out.fil") == ref.output);
  EXPECT_LT(r.out.size(), console.size()) << "the console never stalled";
  EXPECT_TRUE(console.compare(0, r.out.size(), r.out) == 0) << "the console shows other bytes than the start";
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
  // --help and --version have nothing to do but print: an answer that
  // cannot be written is a failure, on a full console or one closed at the
  // start (>&-), and on standard error closed so where the answer goes
  // there (a name after the first is "-").
  run_options error_closed;
  error_closed.close_error = true;
  for (const std::string option : {"--help", "-h", "--version"}) {
    for (console_mode mode : {console_mode::full, console_mode::closed}) {
      SCOPED_TRACE(option + ", console mode " + std::to_string(static_cast<int>(mode)));
      EXPECT_EQ(run_tool(dir_, {option}, mode).status, 1);
      EXPECT_EQ(run_tool(dir_, {option, "x.fil"}, mode).status, 1);
    }
    EXPECT_EQ(run_tool(dir_, {option, "x.fil", "-"}, error_closed).status, 1) << option;
    EXPECT_EQ(run_tool(dir_, {option, "x.fil", "-"}).status, 0) << option;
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
    if (arg.starts_with("--shim=")) shim_path = fs::absolute(value("--shim=")).string();
    if (arg == "--windows") windows_build = true;
    if (arg == "--sanitized") sanitized_build = true;
  }
  setenv("WINEDEBUG", "-all", 1);
  // A FIFO whose reader, the tool, has ended must fail the test's write,
  // not end the test.
  signal(SIGPIPE, SIG_IGN);
  return RUN_ALL_TESTS();
}
