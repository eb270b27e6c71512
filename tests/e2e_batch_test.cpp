// End-to-end tests of the batch form, qvxfer -d DIR INPUT..., and of "-"
// for standard input and output: the naming, the walk, the clashes, the
// failures and the summary, the order of the report, the progress line,
// an interrupt, and the pipes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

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
     converted("a.fil", "out/a.vel") + failed("missing.fil", "cannot be opened") + converted("b.fil", "out/b.vel") +
         "2 converted, 1 failed.\n",
     1,
     {{"out/a.vel", "a.fil"}, {"out/b.vel", "b.fil"}},
     {"out/missing.vel"}},
    {"after_a_double_dash_every_argument_is_a_name",
     {{"-q/a.fil", outline_a}, {"-x.fil", outline_b}},
     {},
     {"--", "-q", "-x.fil"},
     converted("-q/a.fil", "out/a.vel") + converted("-x.fil", "out/-x.vel") + "2 converted, 0 failed.\n",
     0,
     {{"out/a.vel", "-q/a.fil"}, {"out/-x.vel", "-x.fil"}},
     {}},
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
  EXPECT_EQ(r.out, console_text(banner() + native(c.report)));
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
  EXPECT_EQ(r.out, banner() + converted("a.fil", "out/a.vel") + failed("bad.fil", "error converting the file") +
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

// -j (--jobs) sets how many outlines are converted at once, and nothing
// else: the report and the files are those of a run without it, for every
// count; as many workers start as it asks, and no more than there are
// outlines.
TEST_F(e2e, batch_jobs_change_only_how_many_run_at_once) {
  write_tree(dir_ / "tree", 20);
  const run_result usual = run_tool(dir_, {"-d", "out", "tree"});
  EXPECT_EQ(usual.status, 0);
  EXPECT_NE(usual.out.find(console_text("20 converted, 0 failed.\n")), std::string::npos) << usual.out;
  struct jobs_case {
    std::vector<std::string> options;
    int workers;
  };
  const jobs_case cases[] = {{{"-j", "1"}, 1},       {{"-j", "2"}, 2},      {{"--jobs", "3"}, 3},
                             {{"--jobs=3"}, 3},       {{"-j", "007"}, 7},    {{"-j", "64"}, 20},
                             {{"-j", "2", "-j", "1"}, 1}};
  for (const jobs_case& c : cases) {
    std::vector<std::string> args = c.options;
    SCOPED_TRACE(args.back());
    for (const char* arg : {"-d", "out", "tree"}) args.push_back(arg);
    fs::remove_all(dir_ / "out");
    const run_result r = run_tool(dir_, args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, usual.out);
    for (const auto& e : fs::recursive_directory_iterator(dir_ / "tree")) {
      const fs::path relative = fs::relative(e.path(), dir_ / "tree").replace_extension(".vel");
      if (!e.is_regular_file()) continue;
      EXPECT_TRUE(read_file(dir_ / "out" / relative) == qvxfer::reference::convert(read_file(e.path())).output)
          << relative;
    }
    if (!shim_usable()) continue;
    const run_result counted = run_tool(dir_, args, with_fault("count-threads"));
    EXPECT_EQ(counted.out, usual.out);
    EXPECT_EQ(counted.err, "threads: " + std::to_string(c.workers) + "\n");
  }
}

// A value of -j that is no count of 1 or more is refused with one line, on
// both forms, before any input is opened or the folder made.
TEST_F(e2e, jobs_that_are_no_count_are_refused_before_anything_is_read) {
  write_file(dir_ / "a.fil", outline_a);
  for (const std::string value : {"0", "x", "-1", "", "3x", " 3", "+3", "1.5", "99999999999999999999"}) {
    SCOPED_TRACE("<" + value + ">");
    const std::string refusal = "qvxfer: -j takes a number of outlines at once, 1 or more: <" + value + ">\n";
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-j", value, "-d", "out", "a.fil"}, {"-d", "out", "--jobs", value, "a.fil"},
          {"--jobs=" + value, "-d", "out", "a.fil"}, {"-j", value, "nope.fil", "out.vel"}}) {
      const run_result r = run_tool(dir_, args);
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, console_text(refusal));
      EXPECT_EQ(r.err, "");
    }
  }
  EXPECT_FALSE(fs::exists(dir_ / "out"));
  EXPECT_FALSE(fs::exists(dir_ / "out.vel"));
}

// The two-name form converts one outline, which any count at once meets:
// -j is taken there and changes nothing.
TEST_F(e2e, jobs_change_nothing_in_the_two_name_form) {
  write_file(dir_ / "a.fil", outline_a);
  const run_result usual = run_tool(dir_, {"a.fil", "usual.vel"});
  EXPECT_EQ(usual.status, 0);
  const run_result r = run_tool(dir_, {"-j", "1", "-q", "a.fil", "one.vel"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, console_text(announcement("a.fil", "one.vel") + success("a.fil", "one.vel")));
  EXPECT_TRUE(read_file(dir_ / "one.vel") == read_file(dir_ / "usual.vel"));
}

// An option whose value is missing, or a batch with no input: the exact
// words and status, and nothing made.
TEST_F(e2e, options_without_their_values_or_inputs) {
  const std::string no_inputs = "\nName the outlines to convert after -d FOLDER.\n";
  struct missing_case {
    std::vector<std::string> args;
    std::string console;
  };
  const missing_case cases[] = {
      {{"-d"}, "Error opening <-d>"},
      {{"-q", "-d"}, "Error opening <-d>"},
      {{"--output-dir"}, "Error opening <--output-dir>"},
      {{"-j"}, "Error opening <-j>"},
      {{"-d", "out"}, no_inputs},
      {{"--output-dir=out"}, no_inputs},
      {{"-d", "out", "--"}, no_inputs},
      {{"-d", "out", "-q"}, no_inputs},
      {{"-j", "2", "-d", "out"}, no_inputs},
  };
  for (const missing_case& c : cases) {
    SCOPED_TRACE(c.args.back());
    const run_result r = run_tool(dir_, c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, console_text(c.console));
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(entries().empty());
  }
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
