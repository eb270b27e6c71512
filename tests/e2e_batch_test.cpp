// End-to-end tests of the batch form, qvxfer -d DIR INPUT..., and of "-"
// for standard input and output: the naming, the walk, the clashes, the
// failures and the summary, the order of the report, the progress line,
// an interrupt, and the pipes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "e2e_harness.hpp"
#include "reference_convert.hpp"

namespace {

using namespace qvxfer::e2e;

// Paths in the table are written with "/"; the Windows build joins the
// paths it makes with "\", and is given its arguments so too.
std::string native(std::string path) {
  if (on_windows_build()) std::replace(path.begin(), path.end(), '/', '\\');
  return path;
}

std::string converted(const std::string& input, const std::string& output) {
  return "Converted <" + input + "> --> <" + output + ">\n";
}

std::string failed(const std::string& input, const std::string& why) {
  return "Failed <" + input + ">: " + why + "\n";
}

// The system's reason for a missing file, which the table writes as
// "{missing}": strerror's on POSIX, FormatMessageW's on Windows (Wine's
// words are its own).
std::vector<std::string> with_reasons(const std::string& report) {
  const std::string placeholder = "{missing}";
  const std::vector<std::string> reasons =
      on_windows_build() ? std::vector<std::string>{"The system cannot find the file specified", "File not found"}
                         : std::vector<std::string>{"No such file or directory"};
  std::vector<std::string> reports;
  for (const std::string& reason : reasons) {
    std::string text = report;
    for (std::size_t at; (at = text.find(placeholder)) != std::string::npos;) text.replace(at, placeholder.size(), reason);
    reports.push_back(text);
  }
  return reports;
}

// The banner the batch prints once, before its lines.
std::string banner() {
  return title + "Release " + std::string(qvxfer::version) + " of " + std::string(qvxfer::release_month) +
         ", for VELDRAN FILE INPUT STRUCTURED.\n\n";
}

struct batch_case {
  const char* name;
  std::map<std::string, std::string> files;  // path -> contents
  std::map<std::string, std::string> links;  // path -> where it points
  std::vector<std::string> args;             // after "-d out"
  std::string report;                        // after the banner
  int status;
  std::map<std::string, std::string> outputs;  // output -> the input it converts
  std::vector<std::string> absent;             // below the test folder
  bool posix_only = false;                     // links, which Wine follows as folders
};

const std::string outline_a = "A\r\n  one\r\ntext\r\nmore\r";
const std::string outline_b = "\n\nB title\r\n   deep\r\n";

const std::vector<batch_case> batch_cases = {
    {"names_and_extensions",
     {{"notes.fil", outline_a}, {"two.dots.fil", outline_b}, {"z", outline_a}, {".hidden", outline_b}},
     {},
     {"notes.fil", "two.dots.fil", "z", ".hidden"},
     converted("notes.fil", "out/notes.vel") + converted("two.dots.fil", "out/two.dots.vel") +
         converted("z", "out/z.vel") + converted(".hidden", "out/.hidden.vel") + "4 converted, 0 failed.\n",
     0,
     {{"out/notes.vel", "notes.fil"}, {"out/two.dots.vel", "two.dots.fil"}, {"out/z.vel", "z"},
      {"out/.hidden.vel", ".hidden"}},
     {}},
    {"a_folder_mirrored",
     {{"notes/2019/a.fil", outline_a}, {"notes/2019/B.FIL", outline_b}, {"notes/2020/c.Fil", outline_a},
      {"notes/readme.txt", "not an outline"}, {"notes/2020/old.fil.bak", outline_a}, {"notes/empty/.keep", ""}},
     {},
     {"notes"},
     converted("notes/2019/B.FIL", "out/2019/B.vel") + converted("notes/2019/a.fil", "out/2019/a.vel") +
         converted("notes/2020/c.Fil", "out/2020/c.vel") + "3 converted, 0 failed.\n",
     0,
     {{"out/2019/a.vel", "notes/2019/a.fil"}, {"out/2019/B.vel", "notes/2019/B.FIL"},
      {"out/2020/c.vel", "notes/2020/c.Fil"}},
     {"out/readme.vel", "out/readme.txt", "out/2020/old.fil.vel", "out/empty"}},
    {"links_to_files_followed_to_folders_not",
     {{"notes/a.fil", outline_a}, {"elsewhere.fil", outline_b}},
     {{"notes/link.fil", "../elsewhere.fil"}, {"notes/loop", "."}, {"notes/up", ".."}},
     {"notes"},
     converted("notes/a.fil", "out/a.vel") + converted("notes/link.fil", "out/link.vel") +
         "2 converted, 0 failed.\n",
     0,
     {{"out/a.vel", "notes/a.fil"}, {"out/link.vel", "elsewhere.fil"}},
     {"out/loop", "out/up"},
     true},
    {"two_folders_one_name",
     {{"c1/same.fil", outline_a}, {"c2/same.fil", outline_b}},
     {},
     {"c1/same.fil", "c2/same.fil"},
     "Refused: <c1/same.fil> and <c2/same.fil> would both be written to <out/same.vel>.\n"
     "Nothing was converted.\n",
     1,
     {},
     {"out"}},
    {"one_input_named_twice",
     {{"a.fil", outline_a}},
     {},
     {"a.fil", "a.fil"},
     "Refused: <a.fil> and <a.fil> would both be written to <out/a.vel>.\nNothing was converted.\n",
     1,
     {},
     {"out"}},
    {"a_missing_input_between_two_good_ones",
     {{"a.fil", outline_a}, {"b.fil", outline_b}},
     {},
     {"a.fil", "missing.fil", "b.fil"},
     converted("a.fil", "out/a.vel") + failed("missing.fil", "cannot be opened: {missing}") + converted("b.fil", "out/b.vel") +
         "2 converted, 1 failed.\n",
     1,
     {{"out/a.vel", "a.fil"}, {"out/b.vel", "b.fil"}},
     {"out/missing.vel"}},
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const batch_case& c, std::ostream* os) { *os << c.name; }

class batch_table : public e2e, public ::testing::WithParamInterface<batch_case> {};

TEST_P(batch_table, converts_names_and_reports) {
  const batch_case& c = GetParam();
  if (c.posix_only && on_windows_build()) GTEST_SKIP() << "POSIX links";
  for (const auto& [path, contents] : c.files) {
    fs::create_directories((dir_ / path).parent_path());
    write_file(dir_ / path, contents);
  }
  for (const auto& [path, target] : c.links) fs::create_symlink(target, dir_ / path);
  std::vector<std::string> args = {"-d", "out"};
  for (const std::string& arg : c.args) args.push_back(native(arg));
  const run_result r = run_tool(dir_, args);
  EXPECT_EQ(r.status, c.status);
  const std::vector<std::string> reports = with_reasons(console_text(banner() + native(c.report)));
  if (std::find(reports.begin(), reports.end(), r.out) == reports.end()) {
    EXPECT_EQ(r.out, reports.front());
  }
  EXPECT_EQ(r.err, "");
  for (const auto& [output, input] : c.outputs) {
    EXPECT_TRUE(read_file(dir_ / output) == qvxfer::reference::convert(read_file(dir_ / input)).output) << output;
  }
  for (const std::string& path : c.absent) EXPECT_FALSE(fs::exists(fs::symlink_status(dir_ / path))) << path;
}

INSTANTIATE_TEST_SUITE_P(all, batch_table, ::testing::ValuesIn(batch_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// Two spellings of one name, as DOS left some, in one folder: kept apart
// from the table, since a case-blind file system holds only one of them.
TEST_F(e2e, batch_refuses_two_cases_of_one_name) {
  if (on_windows_build()) GTEST_SKIP() << "a case-blind file system";
  write_file(dir_ / "a.fil", outline_a);
  write_file(dir_ / "a.FIL", outline_b);
  const run_result r = run_tool(dir_, {"-d", "out", "a.fil", "a.FIL"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, banner() + "Refused: <a.fil> and <a.FIL> would both be written to <out/a.vel>.\n"
                              "Nothing was converted.\n");
  EXPECT_FALSE(fs::exists(dir_ / "out"));
}

// An output that would be one of the inputs is refused before anything is
// written, and the input is left as it was.
TEST_F(e2e, batch_refuses_an_output_that_is_an_input) {
  write_file(dir_ / "x.vel", outline_a);
  const run_result r = run_tool(dir_, {"-d", ".", "x.vel"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, console_text(banner() + native("Refused: <x.vel> would be written to <./x.vel>, which is an input.\n") +
                                "Nothing was converted.\n"));
  EXPECT_TRUE(read_file(dir_ / "x.vel") == outline_a);
}

// An outline whose reads fail is told by its name, keeps its old output and
// leaves no temporary file; the outlines around it convert.
TEST_F(e2e, batch_outline_whose_read_fails_keeps_its_old_output) {
  if (!shim_usable()) GTEST_SKIP() << shim_missing;
  fs::create_directories(dir_ / "out");
  for (const char* name : {"a.fil", "bad.fil", "c.fil"}) write_file(dir_ / name, outline_a);
  write_file(dir_ / "out" / "bad.vel", "old output");
  const run_result r = run_tool(dir_, {"-d", "out", "a.fil", "bad.fil", "c.fil"}, with_fault("read-of:bad.fil"));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, banner() + converted("a.fil", "out/a.vel") + failed("bad.fil", "error converting the file: Input/output error") +
                       converted("c.fil", "out/c.vel") + "2 converted, 1 failed.\n");
  EXPECT_EQ(read_file(dir_ / "out" / "bad.vel"), "old output");
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir_ / "out")) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a.vel", "bad.vel", "c.vel"}));
}

// A tree of outlines of many sizes, for the order and the pool.
void write_tree(const fs::path& root, int files) {
  std::mt19937 random(7);
  for (int i = 0; i < files; ++i) {
    const fs::path folder = root / numbered("f", i % 7);
    fs::create_directories(folder);
    std::string outline = numbered("Title ", i) + "\r\n";
    const std::size_t size = random() % 5 == 0 ? 300000 + random() % 300000 : random() % 5000;
    while (outline.size() < size) outline += (random() % 3 == 0 ? "   heading\r\n" : "some text of a line\r\n");
    write_file(folder / (numbered("n", i) + ".fil"), outline);
  }
}

// The report is the same whatever the number of workers and however the
// outlines were spread over them: one worker (no thread can be had) and
// the pool give the same lines, twice over, and the same files.
TEST_F(e2e, batch_report_does_not_depend_on_the_workers) {
  write_tree(dir_ / "tree", 60);
  const run_result first = run_tool(dir_, {"-d", "out1", "tree"});
  const run_result second = run_tool(dir_, {"-d", "out2", "tree"});
  EXPECT_EQ(first.status, 0);
  EXPECT_NE(first.out.find(console_text("60 converted, 0 failed.\n")), std::string::npos);
  std::string second_out = second.out;
  for (std::size_t at; (at = second_out.find("out2")) != std::string::npos;) second_out.replace(at, 4, "out1");
  EXPECT_EQ(first.out, second_out);
  for (const auto& e : fs::recursive_directory_iterator(dir_ / "tree")) {
    if (!e.is_regular_file()) continue;
    const fs::path relative = fs::relative(e.path(), dir_ / "tree").replace_extension(".vel");
    EXPECT_TRUE(read_file(dir_ / "out1" / relative) == qvxfer::reference::convert(read_file(e.path())).output)
        << relative;
  }
  if (!shim_usable()) return;
  const run_result alone = run_tool(dir_, {"-d", "out1", "tree"}, with_fault("thread"));
  EXPECT_EQ(alone.status, 0);
  EXPECT_EQ(alone.out, first.out);
}

// Progress goes to standard error only where it is a terminal, and is
// cleared at the end; a pipe gets none of it.
TEST_F(e2e, batch_progress_only_on_a_terminal) {
  if (!is_posix_native()) GTEST_SKIP() << "needs a POSIX pseudo-terminal";
  write_tree(dir_ / "tree", 12);
  const run_result piped = run_tool(dir_, {"-d", "out", "tree"});
  EXPECT_EQ(piped.err, "");

  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const int terminal = open(ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(terminal, 0);
  run_options options;
  options.error_fd = terminal;
  running_tool tool = start_tool(dir_, {"-d", "out", "tree"}, options);
  close(terminal);
  const run_result r = tool.finish();
  std::string shown;
  char buf[4096];
  for (ssize_t got; (got = read(master, buf, sizeof buf)) > 0;) shown.append(buf, static_cast<std::size_t>(got));
  close(master);
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(shown.find("/12 outlines, "), std::string::npos) << shown;
  EXPECT_NE(shown.find(" MiB"), std::string::npos) << shown;
  // Cleared: the last thing drawn is a line of spaces between two returns.
  ASSERT_FALSE(shown.empty());
  EXPECT_EQ(shown.back(), '\r');
  EXPECT_EQ(shown.find_first_not_of(' ', shown.find_last_of('\r', shown.size() - 2) + 1), shown.size() - 1);
}

// Ctrl-C in the middle of a batch: what was converted stays, the outlines
// in progress keep their old outputs and leave no temporary file, and the
// summary says so before the signal ends the run.
TEST_F(e2e, batch_interrupted_keeps_what_was_done) {
  if (!is_posix_native()) GTEST_SKIP() << "needs POSIX signals on the tool itself";
  write_file(dir_ / "a.fil", outline_a);
  std::string big = "Big\r\n";
  while (big.size() < (48u << 20)) big += "  heading\r\nsome text of a line\r\n";
  std::vector<std::string> args = {"-d", "out", "a.fil"};
  fs::create_directories(dir_ / "out");
  for (int i = 0; i < 6; ++i) {
    const std::string name = numbered("big", i);
    write_file(dir_ / (name + ".fil"), big);
    write_file(dir_ / "out" / (name + ".vel"), "old");
    args.push_back(name + ".fil");
  }
  running_tool tool = start_tool(dir_, args);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!fs::exists(dir_ / "out" / "a.vel") && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  kill(tool.pid, SIGINT);
  const run_result r = tool.finish();
  EXPECT_EQ(r.signal, SIGINT);
  EXPECT_NE(r.out.find(converted("a.fil", "out/a.vel")), std::string::npos);
  EXPECT_NE(r.out.find("\nInterrupted: "), std::string::npos) << r.out;
  EXPECT_TRUE(read_file(dir_ / "out" / "a.vel") == qvxfer::reference::convert(outline_a).output);
  const std::string big_output = qvxfer::reference::convert(big).output;
  int kept = 0;
  for (const auto& e : fs::directory_iterator(dir_ / "out")) {
    const std::string name = e.path().filename().string();
    EXPECT_NE(name.front(), '.') << "a temporary file was left: " << name;
    if (name.starts_with("big")) {
      const std::string now = read_file(e.path());
      EXPECT_TRUE(now == "old" || now == big_output) << name;
      kept += now == "old";
    }
  }
  EXPECT_GT(kept, 0) << "the interrupt came after the whole batch";
}

// A second signal ends a batch at once, as closing its terminal does (two
// SIGHUPs) or a double Ctrl-C: every temporary of every worker goes first,
// and the run ends by the signal. Many times over, so that the signals
// come at every stage of the outlines' conversions.
TEST_F(e2e, batch_second_signal_leaves_no_temporary) {
  if (!is_posix_native()) GTEST_SKIP() << "needs POSIX signals on the tool itself";
  std::string big = "Big\r\n";
  while (big.size() < (6u << 20)) big += "  heading\r\nsome text of a line\r\n";
  const std::string big_output = qvxfer::reference::convert(big).output;
  std::vector<std::string> args = {"-d", "out"};
  fs::create_directories(dir_ / "out");
  for (int i = 0; i < 8; ++i) {
    const std::string name = numbered("big", i);
    write_file(dir_ / (name + ".fil"), big);
    args.push_back(name + ".fil");
  }
  const auto temporary_seen = [&] {
    for (const auto& e : fs::directory_iterator(dir_ / "out")) {
      if (e.path().filename().string().front() == '.') return true;
    }
    return false;
  };
  for (int round = 0; round < 20; ++round) {
    const int sig = round % 2 == 0 ? SIGHUP : SIGINT;
    SCOPED_TRACE(numbered("round ", round) + ", " + strsignal(sig));
    for (int i = 0; i < 8; ++i) write_file(dir_ / "out" / (numbered("big", i) + ".vel"), "old");
    running_tool tool = start_tool(dir_, args);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!temporary_seen() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    kill(tool.pid, sig);
    std::this_thread::sleep_for(std::chrono::microseconds(500 * (round % 4)));
    kill(tool.pid, sig);
    const run_result r = tool.finish();
    EXPECT_EQ(r.signal, sig);
    for (const auto& e : fs::directory_iterator(dir_ / "out")) {
      const std::string name = e.path().filename().string();
      EXPECT_NE(name.front(), '.') << "a temporary file was left: " << name;
      if (name.front() == '.') continue;
      const std::string now = read_file(e.path());
      EXPECT_TRUE(now == "old" || now == big_output) << name;
    }
  }
}

// A batch waiting to open a FIFO that nobody writes to is ended by the
// first interrupt: that outline is interrupted, every outline converted is
// reported, and the summary is printed before the signal ends the run;
// also where no worker thread could be started.
TEST_F(e2e, batch_interrupted_while_waiting_on_a_fifo) {
  if (!is_posix_native()) GTEST_SKIP() << "needs POSIX FIFOs and signals on the tool itself";
  ASSERT_EQ(mkfifo((dir_ / "fifo.fil").c_str(), 0600), 0);
  write_file(dir_ / "a.fil", outline_a);
  struct wait_case {
    int sig;
    bool threads;  // false: no thread can be started, the reporting one converts
  };
  for (const wait_case c : {wait_case{SIGINT, true}, wait_case{SIGTERM, true}, wait_case{SIGINT, false}}) {
    if (!c.threads && !shim_usable()) continue;
    const int sig = c.sig;
    SCOPED_TRACE(std::string(strsignal(sig)) + (c.threads ? "" : ", no thread"));
    fs::remove_all(dir_ / "out");
    running_tool tool = start_tool(dir_, {"-d", "out", "fifo.fil", "a.fil"}, c.threads ? run_options{} : with_fault("thread"));
    // The FIFO is the first outline: once the second is converted, or a
    // moment has passed where one worker takes both, it is waited on.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (!fs::exists(dir_ / "out" / "a.vel") && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    kill(tool.pid, sig);
    // Should the run go on waiting, a writer comes after a while, so that
    // the test fails rather than hangs.
    std::atomic<bool> ended{false};
    std::thread rescue([&] {
      for (int i = 0; i < 1000 && !ended.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      if (!ended.load()) close(open((dir_ / "fifo.fil").c_str(), O_WRONLY | O_NONBLOCK));
    });
    const run_result r = tool.finish();
    ended.store(true);
    rescue.join();
    EXPECT_EQ(r.signal, sig);
    const bool a_converted = fs::exists(dir_ / "out" / "a.vel");
    EXPECT_EQ(r.out, banner() + failed("fifo.fil", "interrupted") +
                         (a_converted ? converted("a.fil", "out/a.vel") + "Interrupted: 1 converted, 1 failed, 0 not begun.\n"
                                      : "Interrupted: 0 converted, 1 failed, 1 not begun.\n"));
  }
}

// A batch whose report waits on a stalled console (a pipe nobody reads,
// full) is ended by the first interrupt, as far as the console takes its
// report, by its signal.
TEST_F(e2e, batch_interrupted_while_its_report_waits) {
  if (!is_posix_native()) GTEST_SKIP() << "needs POSIX pipes and signals on the tool itself";
  // Lines of some 440 bytes: 200 of them are more than a pipe holds.
  const std::string folder(200, 'd');
  fs::create_directories(dir_ / "notes" / folder);
  for (int i = 0; i < 200; ++i) write_file(dir_ / "notes" / folder / (numbered("n", 100 + i) + ".fil"), outline_a);
  run_options stalled;
  stalled.mode = console_mode::stalled;
  running_tool tool = start_tool(dir_, {"-d", "out", "notes"}, stalled);
  // Once every outline is converted, the report waits on the full pipe.
  const auto all_converted = [&] {
    for (int i = 0; i < 200; ++i) {
      if (!fs::exists(dir_ / "out" / folder / (numbered("n", 100 + i) + ".vel"))) return false;
    }
    return true;
  };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!all_converted() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  kill(tool.pid, SIGINT);
  // Should the run go on waiting, it is killed after a while, so that the
  // test fails rather than hangs.
  std::atomic<bool> ended{false};
  std::thread rescue([&] {
    for (int i = 0; i < 1000 && !ended.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!ended.load()) kill(tool.pid, SIGKILL);
  });
  const run_result r = tool.finish();
  ended.store(true);
  rescue.join();
  EXPECT_EQ(r.signal, SIGINT);
  std::string report = banner();
  for (int i = 0; i < 200; ++i) {
    const std::string name = folder + "/" + numbered("n", 100 + i);
    report += converted("notes/" + name + ".fil", "out/" + name + ".vel");
  }
  EXPECT_GT(r.out.size(), 4096u);
  const std::size_t differ = std::mismatch(r.out.begin(), r.out.end(), report.begin(), report.end()).first - r.out.begin();
  EXPECT_TRUE(report.starts_with(r.out)) << r.out.size() << " bytes, differing at " << differ << ": "
                                         << r.out.substr(differ > 100 ? differ - 100 : 0, 300);
}

// "-" names standard input and standard output: every form gives the bytes
// of the two-name form; with the import file on standard output, the
// messages go to standard error and there is no preview.
TEST_F(e2e, pipes_give_the_bytes_of_files) {
  if (!is_posix_native()) GTEST_SKIP() << "POSIX redirection";
  write_file(dir_ / "in.fil", small_outline);
  run_options from_file;
  from_file.standard_input = dir_ / "in.fil";
  expect_run(run_tool(dir_, {"-", "out.vel"}, from_file), 0,
             announcement("-", "out.vel") + small_echo + success("-", "out.vel"));
  EXPECT_EQ(read_file(dir_ / "out.vel"), small_output);

  run_options into_file = console_into(dir_ / "piped.vel", O_WRONLY | O_CREAT | O_TRUNC);
  run_result r = run_tool(dir_, {"in.fil", "-"}, into_file);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, announcement("in.fil", "-") + success("in.fil", "-"));
  EXPECT_EQ(read_file(dir_ / "piped.vel"), small_output);

  into_file.standard_input = dir_ / "in.fil";
  r = run_tool(dir_, {"-", "-"}, into_file);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(read_file(dir_ / "piped.vel"), small_output);

  // A pipe on both sides.
  r = run_tool(dir_, {"-", "-"}, from_file);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, small_output);
}

TEST_F(e2e, pipes_refuse_and_fail_as_files_do) {
  if (!is_posix_native()) GTEST_SKIP() << "POSIX redirection";
  write_file(dir_ / "in.fil", small_outline);
  // A write error on standard output is a failed conversion.
  run_result r = run_tool(dir_, {"in.fil", "-"}, console_mode::full);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, announcement("in.fil", "-") + failure);
  // Appended onto its own input: refused, the input intact.
  r = run_tool(dir_, {"in.fil", "-"}, console_into(dir_ / "in.fil", O_WRONLY | O_APPEND));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "qvxfer: standard output is the input file <in.fil>; nothing was converted\n");
  EXPECT_EQ(read_file(dir_ / "in.fil"), small_outline);
  // A file named "-" is reached as "./-".
  write_file(dir_ / "-", small_outline);
  r = run_tool(dir_, {"./-", "dash.vel"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(read_file(dir_ / "dash.vel"), small_output);
  // Standard input has no name for an output in a folder.
  r = run_tool(dir_, {"-d", "out", "-"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, banner() + "Refused: standard input (-) has no name to give its output in a folder.\n"
                              "Nothing was converted.\n");
}

}  // namespace
