// End-to-end tests of the batch form, qvxfer -d DIR INPUT..., and of "-"
// for standard input and output: the naming, the walk, the clashes, the
// failures and the summary, the order of the report, the progress line,
// an interrupt, and the pipes.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <array>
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
  bool windows_only = false;                   // names that only a case-blind file system takes as one
  std::vector<std::string> fifos = {};         // made as FIFOs (with posix_only)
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
    {"links_that_lead_nowhere_fail_fifos_are_passed_over",
     {{"t/a.fil", outline_a}},
     {{"t/dangling.fil", "nowhere"}, {"t/loop.fil", "loop.fil"}, {"t/other", "nowhere"}},
     {"t"},
     converted("t/a.fil", "out/a.vel") + failed("t/dangling.fil", "cannot be opened: {missing}") +
         failed("t/loop.fil", "cannot be opened: Too many levels of symbolic links") + "1 converted, 2 failed.\n",
     1,
     {{"out/a.vel", "t/a.fil"}},
     {"out/dangling.vel", "out/loop.vel", "out/other.vel", "out/p.vel"},
     true,
     false,
     {"t/p.fil"}},
    {"an_input_that_cannot_be_opened_leaves_no_output_folder",
     {},
     {},
     {"missing.fil"},
     failed("missing.fil", "cannot be opened: {missing}") + "0 converted, 1 failed.\n",
     1,
     {},
     {"out"}},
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
    {"a_folder_with_no_outline_is_told",
     {{"notes/readme.txt", "not an outline"}, {"notes/sub/.keep", ""}, {"a.fil", outline_a}},
     {},
     {"notes", "a.fil"},
     "No outline in <notes>.\n" + converted("a.fil", "out/a.vel") + "1 converted, 0 failed.\n",
     0,
     {{"out/a.vel", "a.fil"}},
     {"out/notes", "out/sub", "out/readme.vel"}},
    {"folders_with_no_outline_make_no_output_folder",
     {{"e1/readme.txt", "not an outline"}, {"e2/sub/.keep", ""}},
     {},
     {"e1", "e2"},
     "No outline in <e1>.\nNo outline in <e2>.\n0 converted, 0 failed.\n",
     0,
     {},
     {"out"}},
    {"an_output_that_is_a_folder_the_mirror_needs",
     {{"t/x.fil", outline_a}, {"t/x.vel/y.fil", outline_b}},
     {},
     {"t"},
     "Refused: <t/x.fil> would be written to <out/x.vel>, which <t/x.vel/y.fil> needs as a folder.\n"
     "Nothing was converted.\n",
     1,
     {},
     {"out"}},
    {"missing_names_with_a_trailing_slash_share_no_output",
     {},
     {},
     {"x/", "y/"},
     failed("x/", "cannot be opened: {missing}") + failed("y/", "cannot be opened: {missing}") + "0 converted, 2 failed.\n",
     1,
     {},
     {"out/x.vel", "out/y.vel", "out/.vel"}},
    {"an_output_that_a_mirror_needs_as_a_folder_through_case",
     {{"t/x.FIL", outline_a}, {"t/X.vel/y.fil", outline_b}},
     {},
     {"t"},
     "Refused: <t/x.FIL> would be written to <out/x.vel>, which <t/X.vel/y.fil> needs as a folder.\n"
     "Nothing was converted.\n",
     1,
     {},
     {"out"},
     false,
     true},
    {"a_colon_is_a_name_s_own_byte_on_posix",
     {{"a:b.fil", outline_a}},
     {},
     {"a:b.fil"},
     converted("a:b.fil", "out/a:b.vel") + "1 converted, 0 failed.\n",
     0,
     {{"out/a:b.vel", "a:b.fil"}},
     {"out/b.vel"},
     true},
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
  if (c.windows_only && !on_windows_build()) GTEST_SKIP() << "a case-blind file system";
  for (const auto& [path, contents] : c.files) {
    fs::create_directories((dir_ / path).parent_path());
    write_file(dir_ / path, contents);
  }
  for (const auto& [path, target] : c.links) fs::create_symlink(target, dir_ / path);
  for (const std::string& path : c.fifos) ASSERT_EQ(mkfifo((dir_ / path).c_str(), 0644), 0) << path;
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
                             {{"-j", "2", "-j", "1"}, 1}, {{"-j", "4294967296"}, 20},
                             {{"--jobs=99999999999999999999"}, 20}};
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
// both forms, before any input is opened or the folder made; with "-" as
// the two-name form's output, on standard error. The value is shown as
// the batch shows names, so that it cannot forge a line.
TEST_F(e2e, jobs_that_are_no_count_are_refused_before_anything_is_read) {
  write_file(dir_ / "a.fil", outline_a);
  struct value_case {
    std::string value;
    std::string shown;
  };
  const value_case values[] = {{"0", "0"},   {"x", "x"},     {"-1", "-1"},   {"", ""},     {"3x", "3x"},
                               {" 3", " 3"}, {"+3", "+3"},   {"1.5", "1.5"}, {"00", "00"}, {"-j", "-j"},
                               {"2\n", "2\\n"}, {"\033[2J", "\\033[2J"}};
  for (const auto& [value, shown] : values) {
    SCOPED_TRACE("<" + shown + ">");
    const std::string refusal = "qvxfer: -j takes a number of outlines at once, 1 or more: <" + shown + ">\n";
    struct refused_case {
      std::vector<std::string> args;
      bool on_error;  // "-" is the two-name form's output
    };
    const refused_case cases[] = {{{"-j", value, "-d", "out", "a.fil"}, false},
                                  {{"-d", "out", "--jobs", value, "a.fil"}, false},
                                  {{"--jobs=" + value, "-d", "out", "a.fil"}, false},
                                  {{"-j", value, "nope.fil", "out.vel"}, false},
                                  {{"-j", value, "a.fil", "-"}, true},
                                  {{"-j", value, "-j", "2", "a.fil", "-", "extra"}, true},
                                  // Two bad values: the first is named.
                                  {{"-j", value, "--jobs=x2", "-d", "out", "a.fil"}, false}};
    for (const refused_case& c : cases) {
      const run_result r = run_tool(dir_, c.args);
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, c.on_error ? "" : console_text(refusal));
      EXPECT_EQ(r.err, c.on_error ? console_text(refusal) : "");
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
  // -j as the last argument is -j with no count: refused, as a script's
  // empty "-j $N" must be; -d so is a name, which cannot be opened.
  const std::string jobs_missing = "qvxfer: -j takes a number of outlines at once, 1 or more: <>\n";
  struct missing_case {
    std::vector<std::string> args;
    std::string console;
  };
  const missing_case cases[] = {
      {{"-d"}, "Error opening <-d>"},
      {{"-q", "-d"}, "Error opening <-d>"},
      {{"--output-dir"}, "Error opening <--output-dir>"},
      {{"-j"}, jobs_missing},
      {{"--jobs"}, jobs_missing},
      {{"-q", "-j"}, jobs_missing},
      {{"-d", "out", "-j"}, jobs_missing},
      {{"-d", "out", "--jobs"}, jobs_missing},
      {{"-j", "2", "-d", "out", "-j"}, jobs_missing},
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

// Waits until `file` exists, or `most` has passed: the moment to signal
// a run that has converted its first outline.
void wait_for(const fs::path& file, std::chrono::seconds most) {
  const auto deadline = std::chrono::steady_clock::now() + most;
  while (!fs::exists(file) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// Runs the tool with `args` and standard error on a pseudo-terminal, as a
// progress line wants it; `shown` gets what the terminal was sent.
run_result run_on_terminal(const fs::path& dir, const std::vector<std::string>& args, std::string& shown) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
    ADD_FAILURE() << "no pseudo-terminal";
    return {};
  }
  const int terminal = open(ptsname(master), O_RDWR | O_NOCTTY);
  if (terminal < 0) {
    ADD_FAILURE() << "no pseudo-terminal";
    close(master);
    return {};
  }
  run_options options;
  options.error_fd = terminal;
  running_tool tool = start_tool(dir, args, options);
  close(terminal);
  const run_result r = tool.finish();
  char buf[4096];
  for (ssize_t got; (got = read(master, buf, sizeof buf)) > 0;) shown.append(buf, static_cast<std::size_t>(got));
  close(master);
  return r;
}

// Progress goes to standard error only where it is a terminal, and is
// cleared at the end; a pipe gets none of it.
TEST_F(e2e, batch_progress_only_on_a_terminal) {
  if (!is_posix_native()) GTEST_SKIP() << "needs a POSIX pseudo-terminal";
  write_tree(dir_ / "tree", 12);
  const run_result piped = run_tool(dir_, {"-d", "out", "tree"});
  EXPECT_EQ(piped.err, "");

  std::string shown;
  const run_result r = run_on_terminal(dir_, {"-d", "out", "tree"}, shown);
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
  wait_for(dir_ / "out" / "a.vel", std::chrono::seconds(60));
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
// SIGHUPs) or a double Ctrl-C, and so does the first of a signal that is
// no interrupt but ends the process (SIGQUIT, SIGUSR1): every
// temporary of every worker goes first, and the run ends by the signal.
// Many times over, so that the signals come at every stage of the
// outlines' conversions.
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
  constexpr std::array<int, 4> signals = {SIGHUP, SIGINT, SIGQUIT, SIGUSR1};
  // On a loaded machine the test may be held off the processor while the
  // whole batch converts: a run that ended by itself before the signal
  // came (status 0, every outline converted) proves nothing, and the
  // round is run again, a bounded number of times.
  int late_signals = 0;
  constexpr int most_late_signals = 200;
  for (int round = 0; round < 40; ++round) {
    const int sig = signals[static_cast<std::size_t>(round) % signals.size()];
    SCOPED_TRACE(numbered("round ", round) + ", " + strsignal(sig));
    for (int i = 0; i < 8; ++i) write_file(dir_ / "out" / (numbered("big", i) + ".vel"), "old");
    running_tool tool = start_tool(dir_, args);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!temporary_seen() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    kill(tool.pid, sig);
    std::this_thread::sleep_for(std::chrono::microseconds(500 * (round / 4 % 4)));
    if (sig == SIGHUP || sig == SIGINT) kill(tool.pid, sig);
    const run_result r = tool.finish();
    if (r.status == 0 && r.out.ends_with("8 converted, 0 failed.\n") && late_signals < most_late_signals) {
      ++late_signals;
      --round;
      continue;
    }
    EXPECT_EQ(r.signal, sig);
    if (sig != SIGHUP && sig != SIGINT) {
      EXPECT_EQ(r.out.find("Interrupted"), std::string::npos) << "deferred";
    }
    for (const auto& e : fs::directory_iterator(dir_ / "out")) {
      const std::string name = e.path().filename().string();
      EXPECT_NE(name.front(), '.') << "a temporary file was left: " << name;
      if (name.front() == '.') continue;
      const std::string now = read_file(e.path());
      EXPECT_TRUE(now == "old" || now == big_output) << name;
    }
  }
}

// Under a low limit of open descriptors (ulimit -n 10: seven free), a
// batch converts no more outlines at once than their inputs, outputs and
// output folders can hold, three each, saying so once, where more at once failed some of
// them with "Too many open files"; a -j within the limit is not told.
TEST_F(e2e, batch_converts_no_more_at_once_than_its_descriptors_allow) {
  if (!is_posix_native()) GTEST_SKIP() << "needs POSIX resource limits on the tool itself";
  // UndefinedBehaviorSanitizer probes memory through a pipe of its own: with
  // every descriptor taken it finds none, and reports a fault that is not.
  if (sanitized_build) GTEST_SKIP() << "the sanitizers' runtime needs descriptors of its own";
  std::string big = "Big\r\n";
  while (big.size() < (2u << 20)) big += "  heading\r\nsome text of a line\r\n";
  const std::string big_output = qvxfer::reference::convert(big).output;
  struct limit_case {
    std::string jobs;
    std::string told;
  };
  const limit_case cases[] = {
      {"4", "Converting 2 outlines at once, not 4: the limit of open files (ulimit -n) allows no more.\n"},
      {"2", ""},
  };
  std::vector<std::string> names;
  for (int i = 0; i < 7; ++i) {
    names.push_back(numbered("big", i) + ".fil");
    write_file(dir_ / names.back(), big);
  }
  for (const limit_case& c : cases) {
    SCOPED_TRACE("-j " + c.jobs);
    fs::remove_all(dir_ / "out");
    std::vector<std::string> args = {"-j", c.jobs, "-d", "out"};
    args.insert(args.end(), names.begin(), names.end());
    run_options options;
    options.descriptor_limit = 10;
    const run_result r = run_tool(dir_, args, options);
    EXPECT_EQ(r.status, 0);
    std::string lines;
    for (const std::string& name : names) {
      const std::string stem = name.substr(0, name.size() - 4);
      lines += "Converted <" + name + "> --> <out/" + stem + ".vel>\n";
      // Compared whole, not shown: a 2 MiB difference would flood the log.
      EXPECT_TRUE(read_file(dir_ / "out" / (stem + ".vel")) == big_output) << name;
    }
    EXPECT_EQ(r.out, banner() + c.told + lines + "7 converted, 0 failed.\n");
  }
}

// While the report waits on its first outline (a FIFO nobody has written
// yet), the outputs converted meanwhile in many folders do not wait with
// it, each holding its folder open: under a low limit of open files they
// are put in place as they gather, and every outline converts.
TEST_F(e2e, batch_outputs_in_many_folders_do_not_wait_for_a_stalled_report) {
  if (!is_posix_native()) GTEST_SKIP() << "needs POSIX FIFOs and resource limits on the tool itself";
  if (sanitized_build) GTEST_SKIP() << "the sanitizers' runtime needs descriptors of its own";
  ASSERT_EQ(mkfifo((dir_ / "a.fil").c_str(), 0600), 0);
  constexpr int folders = 40;
  for (int i = 0; i < folders; ++i) {
    fs::create_directories(dir_ / "n" / numbered("d", i));
    write_file(dir_ / "n" / numbered("d", i) / "x.fil", outline_a);
  }
  run_options options;
  options.descriptor_limit = 16;
  running_tool tool = start_tool(dir_, {"-j", "2", "-d", "out", "a.fil", "n"}, options);
  wait_for(dir_ / "out" / numbered("d", 0) / "x.vel", std::chrono::seconds(20));
  EXPECT_TRUE(fs::exists(dir_ / "out" / numbered("d", 0) / "x.vel"));
  const int fifo = open((dir_ / "a.fil").c_str(), O_WRONLY);
  ASSERT_NE(fifo, -1);
  EXPECT_EQ(write(fifo, outline_a.data(), outline_a.size()), static_cast<ssize_t>(outline_a.size()));
  close(fifo);
  const run_result r = tool.finish();
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find(std::to_string(folders + 1) + " converted, 0 failed.\n"), std::string::npos) << r.out;
}

// Outputs waiting for their group's flush hold their folders open, as do
// those of a group being flushed meanwhile: a tree of many small outlines
// in many folders, under a low limit of open descriptors, converts whole,
// the group put in place sooner rather than an outline failed with "Too
// many open files", or an output put in place and told as failed.
TEST_F(e2e, batch_waiting_outputs_hold_no_more_folders_than_descriptors_allow) {
  if (!is_posix_native()) GTEST_SKIP() << "needs POSIX resource limits on the tool itself";
  if (sanitized_build) GTEST_SKIP() << "the sanitizers' runtime needs descriptors of its own";
  constexpr int folders = 30;
  constexpr int per_folder = 3;
  for (int f = 0; f < folders; ++f) {
    fs::create_directories(dir_ / "t" / numbered("d", f));
    for (int i = 0; i < per_folder; ++i) {
      write_file(dir_ / "t" / numbered("d", f) / (numbered("x", i) + ".fil"), outline_a);
    }
  }
  for (const char* jobs : {"1", "2"}) {
    for (const rlim_t limit : {rlim_t{12}, rlim_t{16}}) {
      SCOPED_TRACE(std::string("-j ") + jobs + ", ulimit -n " + std::to_string(limit));
      fs::remove_all(dir_ / "out");
      run_options options;
      options.descriptor_limit = limit;
      const run_result r = run_tool(dir_, {"-j", jobs, "-d", "out", "t"}, options);
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.out.find("Too many open files"), std::string::npos) << r.out;
      EXPECT_NE(r.out.find(std::to_string(folders * per_folder) + " converted, 0 failed."), std::string::npos);
      int outputs = 0;
      for (const auto& e : fs::recursive_directory_iterator(dir_ / "out")) outputs += e.is_regular_file();
      EXPECT_EQ(outputs, folders * per_folder);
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
    wait_for(dir_ / "out" / "a.vel", std::chrono::seconds(1));
    kill(tool.pid, sig);
    // Should the run go on waiting, a writer comes.
    const run_result r =
        tool.finish_or_rescue([&] { close(open((dir_ / "fifo.fil").c_str(), O_WRONLY | O_NONBLOCK)); });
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
  // Should the run go on waiting, it is killed.
  const run_result r = tool.finish_or_rescue([&] { kill(tool.pid, SIGKILL); });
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

// Names that hold controls or bytes that are not UTF-8, found in a walked
// folder: each outline is one line of the report, its name shown escaped;
// names as they are (accents, CJK) unchanged. The files keep their names.
TEST_F(e2e, batch_shows_every_name_on_one_line) {
  if (on_windows_build()) GTEST_SKIP() << "names Windows cannot hold";
  struct name_case {
    std::string name;   // in the folder, without ".fil"
    std::string shown;  // in the report
  };
  // In name order, as the walk reports them.
  const name_case cases[] = {
      {"bad\377", "bad\\377"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"esc\033[2J", "esc\\033[2J"},
      {"line\nFailed <q.fil>: cannot be opened\nz", "line\\nFailed <q.fil>: cannot be opened\\nz"},
      {"tab\there", "tab\\there"},
      {"\xE7\xAC\x94\xE8\xAE\xB0", "\xE7\xAC\x94\xE8\xAE\xB0"},
  };
  std::string report;
  fs::create_directories(dir_ / "notes");
  for (const name_case& c : cases) {
    write_file(dir_ / "notes" / (c.name + ".fil"), outline_a);
    report += converted("notes/" + c.shown + ".fil", "out/" + c.shown + ".vel");
  }
  const run_result r = run_tool(dir_, {"-d", "out", "notes"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, banner() + report + "6 converted, 0 failed.\n");
  const std::string heading = banner();
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), std::count(heading.begin(), heading.end(), '\n') + 7);
  for (const name_case& c : cases) {
    EXPECT_TRUE(read_file(dir_ / "out" / (c.name + ".vel")) == qvxfer::reference::convert(outline_a).output)
        << c.shown;
  }
  // A name given on the command line is shown so too, in a refusal.
  const run_result clash = run_tool(dir_, {"-d", "out", "notes/tab\there.fil", "notes/tab\there.fil"});
  EXPECT_EQ(clash.out, banner() + "Refused: <notes/tab\\there.fil> and <notes/tab\\there.fil> would both be written "
                                  "to <out/tab\\there.vel>.\nNothing was converted.\n");
}

// Standard output appended to a file of the batch: refused on standard
// error before anything is printed, whether the file was named or found
// in a folder, or would be replaced as an output; the file is left alone.
// With standard error there too (`>> notes/b.fil 2>&1`), the refusal is
// the status alone.
TEST_F(e2e, batch_refuses_standard_output_that_is_one_of_its_files) {
  if (!is_posix_native()) GTEST_SKIP() << "POSIX redirection";
  struct console_case {
    std::vector<std::string> args;
    std::string console;  // standard output is appended to this file
    std::string refusal;
    bool input_from_console = false;  // standard input is that file too
  };
  const console_case cases[] = {
      {{"-d", "out", "a.fil"}, "a.fil", "qvxfer: standard output is the input file <a.fil>; nothing was converted\n"},
      // "-" is refused as an input of a batch; that refusal is no more
      // told into the file standard input reads.
      {{"-d", "out", "-"}, "a.fil", "qvxfer: standard output is the input file <->; nothing was converted\n", true},
      {{"-d", "out", "notes"}, "notes/b.fil",
       "qvxfer: standard output is the input file <notes/b.fil>; nothing was converted\n"},
      {{"-d", "out", "a.fil"}, "out/a.vel",
       "qvxfer: standard output is the output file <out/a.vel>; nothing was converted\n"},
  };
  for (const console_case& c : cases) {
    for (const bool error_too : {false, true}) {
      SCOPED_TRACE(c.console + (error_too ? ", standard error too" : ""));
      fs::remove_all(dir_);
      fs::create_directories(dir_ / "notes");
      fs::create_directories(dir_ / "out");
      write_file(dir_ / "a.fil", outline_a);
      write_file(dir_ / "notes" / "b.fil", outline_b);
      write_file(dir_ / "out" / "a.vel", "old");
      const std::string before = read_file(dir_ / c.console);
      run_options options = console_into(dir_ / c.console, O_WRONLY | O_APPEND);
      options.error_with_output = error_too;
      if (c.input_from_console) options.standard_input = dir_ / c.console;
      const run_result r = run_tool(dir_, c.args, options);
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, error_too ? "" : c.refusal);
      EXPECT_EQ(read_file(dir_ / c.console), before);
      EXPECT_EQ(read_file(dir_ / "out" / "a.vel"), "old");
      EXPECT_FALSE(fs::exists(dir_ / "out" / "b.vel"));
    }
  }
}

// A folder that cannot be read is a failure with its reason, in its place,
// and no mirror folder is made for it; the outlines around it convert.
// Root passes every permission check, so the tool runs as nobody then.
TEST_F(e2e, batch_counts_a_folder_that_cannot_be_read) {
  if (!is_posix_native()) GTEST_SKIP() << "POSIX modes";
  fs::permissions(dir_, fs::perms(0777));
  for (const char* file : {"t/a.fil", "t/locked/b.fil", "t/z.fil"}) {
    fs::create_directories((dir_ / file).parent_path());
    write_file(dir_ / file, outline_a);
    fs::permissions(dir_ / file, fs::perms(0644));
  }
  fs::permissions(dir_ / "t", fs::perms(0755));
  fs::permissions(dir_ / "t" / "locked", fs::perms::none);
  const run_options as_user = as_nobody(dir_);
  const run_result r = run_tool(dir_, {"-d", "out", "t"}, as_user);
  fs::permissions(dir_ / "t" / "locked", fs::perms(0755));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, banner() + converted("t/a.fil", "out/a.vel") +
                       "Failed <t/locked>: the folder cannot be read: Permission denied\n" +
                       converted("t/z.fil", "out/z.vel") + "2 converted, 1 failed.\n");
  EXPECT_FALSE(fs::exists(dir_ / "out" / "locked"));
}

// A folder is made for an outline only once its input is open: one that
// cannot be opened leaves no mirror folder. As nobody, for whom mode 000
// is no access.
TEST_F(e2e, batch_makes_no_mirror_folder_for_an_input_that_cannot_be_opened) {
  if (!is_posix_native()) GTEST_SKIP() << "POSIX modes";
  fs::permissions(dir_, fs::perms(0777));
  for (const char* file : {"t/a.fil", "t/sub/x.fil"}) {
    fs::create_directories((dir_ / file).parent_path());
    write_file(dir_ / file, outline_a);
  }
  fs::permissions(dir_ / "t" / "a.fil", fs::perms(0644));
  fs::permissions(dir_ / "t" / "sub" / "x.fil", fs::perms::none);
  const run_options as_user = as_nobody(dir_);
  const run_result r = run_tool(dir_, {"-d", "out", "t"}, as_user);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, banner() + converted("t/a.fil", "out/a.vel") +
                       failed("t/sub/x.fil", "cannot be opened: Permission denied") + "1 converted, 1 failed.\n");
  EXPECT_TRUE(fs::exists(dir_ / "out" / "a.vel"));
  EXPECT_FALSE(fs::exists(dir_ / "out" / "sub"));
}

// The folders a batch made, the output folder's parents among them, are
// taken back when no output went into them; a folder that was there stays.
TEST_F(e2e, batch_leaves_no_folder_that_nothing_went_into) {
  if (!shim_usable()) GTEST_SKIP() << shim_missing;
  // The input is there, so that a worker makes its mirror folder (sub)
  // and only the failed rename leaves it empty.
  fs::create_directories(dir_ / "t" / "sub");
  write_file(dir_ / "t" / "sub" / "a.fil", outline_a);
  fs::create_directories(dir_ / "there");
  const run_result r = run_tool(dir_, {"-d", "there/out/deep", "t"}, with_fault("rename"));
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.out.starts_with(banner() + "Failed <t/sub/a.fil>")) << r.out;
  EXPECT_TRUE(r.out.ends_with("0 converted, 1 failed.\n")) << r.out;
  EXPECT_TRUE(fs::is_empty(dir_ / "there"));
  const run_result missing = run_tool(dir_, {"-d", "new/deep/er", "missing.fil"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_FALSE(fs::exists(dir_ / "new"));
}

// Removes a tree too deep to name by its paths, from the folder `at` down.
void remove_deep(int at, const char* name) {
  const int fd = openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
  if (fd == -1) {
    unlinkat(at, name, 0);
    return;
  }
  DIR* folder = fdopendir(fd);
  std::vector<std::string> names;
  while (const dirent* entry = readdir(folder)) {
    if (std::string_view(entry->d_name) != "." && std::string_view(entry->d_name) != "..") names.push_back(entry->d_name);
  }
  for (const std::string& below : names) remove_deep(dirfd(folder), below.c_str());
  closedir(folder);
  unlinkat(at, name, AT_REMOVEDIR);
}

// A tree deeper than a path may be long: every outline in it is counted,
// those whose mirror cannot be named failing with the system's reason.
TEST_F(e2e, batch_counts_every_outline_of_a_tree_deeper_than_a_path) {
  if (!is_posix_native()) GTEST_SKIP() << "POSIX paths";
  const long longest = pathconf(dir_.c_str(), _PC_PATH_MAX);
  ASSERT_GT(longest, 0);
  const std::string folder(200, 'd');
  // Levels whose outline's output path ("out/" + the folders + "a.vel")
  // fits, and three more.
  const long fitting = (longest - 1 - 4 - 5) / static_cast<long>(folder.size() + 1) + 1;
  const long levels = fitting + 3;
  ASSERT_EQ(mkdir((dir_ / "t").c_str(), 0777), 0);
  int at = open((dir_ / "t").c_str(), O_RDONLY | O_DIRECTORY);
  for (long level = 0; level < levels; ++level) {
    const int file = openat(at, "a.fil", O_WRONLY | O_CREAT, 0644);
    ASSERT_EQ(write(file, outline_a.data(), outline_a.size()), static_cast<ssize_t>(outline_a.size()));
    close(file);
    ASSERT_EQ(mkdirat(at, folder.c_str(), 0777), 0);
    const int below = openat(at, folder.c_str(), O_RDONLY | O_DIRECTORY);
    close(at);
    at = below;
  }
  close(at);
  const run_result r = run_tool(dir_, {"-d", "out", "t"});
  const int top = open(dir_.c_str(), O_RDONLY | O_DIRECTORY);
  remove_deep(top, "t");
  remove_deep(top, "out");
  close(top);
  EXPECT_EQ(r.status, 1);
  ASSERT_TRUE(r.out.ends_with(numbered("", fitting) + " converted, 3 failed.\n")) << r.out.substr(r.out.size() - 100);
  std::size_t lines = 0;
  std::size_t too_long = 0;
  for (std::size_t at_line = banner().size(), end; (end = r.out.find('\n', at_line)) != std::string::npos;
       at_line = end + 1) {
    ++lines;
    too_long += r.out.compare(at_line, 7, "Failed ") == 0 && r.out.substr(0, end).ends_with(": File name too long");
  }
  EXPECT_EQ(lines, static_cast<std::size_t>(levels) + 1);
  EXPECT_EQ(too_long, 3u);
}

// A tree of many levels is walked with few descriptors: 300 levels, under
// a limit of 64 open files, give every outline.
TEST_F(e2e, batch_walks_a_tree_of_many_levels_with_few_descriptors) {
  if (!is_posix_native()) GTEST_SKIP() << "POSIX limits";
  fs::path folder = dir_ / "t";
  std::string report;
  std::string below;
  for (int level = 0; level < 300; ++level) {
    fs::create_directories(folder);
    if (level % 50 == 0) {
      write_file(folder / "a.fil", outline_a);
      report += converted("t/" + below + "a.fil", "out/" + below + "a.vel");
    }
    folder /= "d";
    below += "d/";
  }
  write_file(dir_ / "few_files.sh", "#!/bin/sh\nulimit -n 64 && exec '" + tool_path + "' \"$@\"\n");
  fs::permissions(dir_ / "few_files.sh", fs::perms(0755));
  run_options few_files;
  few_files.tool = dir_ / "few_files.sh";
  const run_result r = run_tool(dir_, {"-d", "out", "t"}, few_files);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, banner() + report + "6 converted, 0 failed.\n");
}

// The files of the open folder `fd` but a folder "d", removed.
void remove_files(int fd, const char* kept) {
  DIR* folder = fdopendir(dup(fd));
  std::vector<std::string> names;
  while (const dirent* entry = readdir(folder)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != ".." && name != kept) names.push_back(entry->d_name);
  }
  closedir(folder);
  for (const std::string& name : names) unlinkat(fd, name.c_str(), 0);
}

// Removes the folder `name` below `at`, a chain of folders named "d" that
// hold files, however deep: the level below the top is lifted into it
// before its own folder goes, so that no path, descriptor count or stack
// grows with the depth.
void remove_chain(int at, const char* name) {
  const int top = openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
  if (top == -1) return;
  for (;;) {
    remove_files(top, "d");
    const int below = openat(top, "d", O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    if (below == -1) break;
    const bool deeper = renameat(below, "d", top, "up") == 0;
    remove_files(below, "");
    close(below);
    unlinkat(top, "d", AT_REMOVEDIR);
    if (!deeper) break;
    renameat(top, "up", top, "d");
  }
  close(top);
  unlinkat(at, name, AT_REMOVEDIR);
}

// A tree far deeper than a path may be long is walked on a small stack,
// which a walk that recursed once a level would overflow: the outline
// within a path's reach converts, the one below fails with its reason, and
// the summary counts both.
TEST_F(e2e, batch_walks_a_tree_deeper_than_its_stack) {
  if (!is_posix_native()) GTEST_SKIP() << "POSIX limits";
  constexpr int levels = 4000;
  constexpr int reachable = 1000;
  ASSERT_EQ(mkdir((dir_ / "t").c_str(), 0777), 0);
  int at = open((dir_ / "t").c_str(), O_RDONLY | O_DIRECTORY);
  std::string below;
  for (int level = 0; level <= levels; ++level) {
    if (level == reachable || level == levels) {
      const int file = openat(at, "x.fil", O_WRONLY | O_CREAT, 0644);
      ASSERT_EQ(write(file, outline_a.data(), outline_a.size()), static_cast<ssize_t>(outline_a.size()));
      close(file);
      if (level == levels) break;
    }
    if (level < reachable) below += "d/";
    ASSERT_EQ(mkdirat(at, "d", 0777), 0);
    const int next = openat(at, "d", O_RDONLY | O_DIRECTORY);
    close(at);
    at = next;
  }
  close(at);
  write_file(dir_ / "small_stack.sh", "#!/bin/sh\nulimit -s 1024 && exec '" + tool_path + "' \"$@\"\n");
  fs::permissions(dir_ / "small_stack.sh", fs::perms(0755));
  run_options small_stack;
  small_stack.tool = dir_ / "small_stack.sh";
  const run_result r = run_tool(dir_, {"-d", "out", "t"}, small_stack);
  const std::string converted_output = read_file(dir_ / ("out/" + below + "x.vel"));
  const int top = open(dir_.c_str(), O_RDONLY | O_DIRECTORY);
  remove_chain(top, "t");
  remove_chain(top, "out");
  close(top);
  EXPECT_EQ(r.status, 1);
  const std::string last = converted("t/" + below + "x.fil", "out/" + below + "x.vel") + "1 converted, 1 failed.\n";
  EXPECT_TRUE(r.out.starts_with(banner() + "Failed <t/d/d/")) << r.out.substr(0, 200);
  EXPECT_TRUE(r.out.ends_with("/d/x.fil>: cannot be opened: File name too long\n" + last))
      << r.out.substr(r.out.size() < 200 ? 0 : r.out.size() - 200);
  EXPECT_TRUE(converted_output == qvxfer::reference::convert(outline_a).output);
}

// An output folder whose parents are missing is made with them, and a
// tree three levels deep is mirrored below it.
TEST_F(e2e, batch_makes_an_output_folder_and_its_parents) {
  fs::create_directories(dir_ / "t" / "a" / "b" / "c");
  write_file(dir_ / "t" / "top.fil", outline_b);
  write_file(dir_ / "t" / "a" / "b" / "c" / "d.fil", outline_a);
  const run_result r = run_tool(dir_, {"-d", native("new/deeper"), "t"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, console_text(banner() + native(converted("t/a/b/c/d.fil", "new/deeper/a/b/c/d.vel") +
                                                  converted("t/top.fil", "new/deeper/top.vel")) +
                                "2 converted, 0 failed.\n"));
  EXPECT_TRUE(read_file(dir_ / "new/deeper/a/b/c/d.vel") == qvxfer::reference::convert(outline_a).output);
  EXPECT_TRUE(read_file(dir_ / "new/deeper/top.vel") == qvxfer::reference::convert(outline_b).output);
}

// Run from a working folder that was removed: an output folder named from
// it cannot be made, and is told so; absolute names still convert.
TEST_F(e2e, batch_in_a_working_folder_that_was_removed) {
  if (!is_posix_native()) GTEST_SKIP() << "POSIX: a working folder can be removed";
  write_file(dir_ / "a.fil", outline_a);
  fs::create_directories(dir_ / "gone");
  // The tool is started from a script that removes its own folder first.
  write_file(dir_ / "from_gone.sh", "#!/bin/sh\nrmdir \"$PWD\" && exec '" + tool_path + "' \"$@\"\n");
  fs::permissions(dir_ / "from_gone.sh", fs::perms(0755));
  run_options from_gone;
  from_gone.tool = dir_ / "from_gone.sh";
  run_result r = run_tool(dir_ / "gone", {"-d", "out", (dir_ / "a.fil").string()}, from_gone);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, banner() + "Error: the folder <out> cannot be created: No such file or directory.\n");
  // A file in the way: the system's reason, whatever it is, is told.
  r = run_tool(dir_, {"-d", "a.fil/out", "a.fil"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, banner() + "Error: the folder <a.fil/out> cannot be created: Not a directory.\n");
  fs::create_directories(dir_ / "gone");
  const std::string out = (dir_ / "out").string();
  const std::string sub = (dir_ / "out" / "sub").string();
  r = run_tool(dir_ / "gone", {"-d", sub, (dir_ / "a.fil").string()}, from_gone);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, banner() + converted((dir_ / "a.fil").string(), sub + "/a.vel") + "1 converted, 0 failed.\n");
  EXPECT_TRUE(read_file(dir_ / "out" / "sub" / "a.vel") == qvxfer::reference::convert(outline_a).output);
}

// The progress line's figures on a terminal: its last frame, drawn once
// every outline is done, gives the outlines and the MiB read and in all,
// in tenths, rounded down.
TEST_F(e2e, batch_progress_gives_its_figures) {
  if (!is_posix_native()) GTEST_SKIP() << "needs a POSIX pseudo-terminal";
  struct figures_case {
    std::vector<std::size_t> sizes;
    std::string last_frame;
  };
  const figures_case cases[] = {
      {{1000000}, "1/1 outlines, 0.9/0.9 MiB"},
      {{3670016, 3670016, 3670016}, "3/3 outlines, 10.5/10.5 MiB"},
      {{100, 200}, "2/2 outlines, 0.0/0.0 MiB"},
  };
  for (const figures_case& c : cases) {
    fs::remove_all(dir_ / "tree");
    fs::remove_all(dir_ / "out");
    fs::create_directories(dir_ / "tree");
    for (std::size_t i = 0; i < c.sizes.size(); ++i) {
      std::string outline = "Title\r\n";
      while (outline.size() < c.sizes[i]) outline += "   heading\r\nsome text of a line\r\n";
      outline.resize(c.sizes[i]);
      write_file(dir_ / "tree" / (numbered("n", static_cast<long long>(i)) + ".fil"), outline);
    }
    std::string shown;
    const run_result r = run_on_terminal(dir_, {"-d", "out", "tree"}, shown);
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(shown.find("\r" + c.last_frame + "\r"), std::string::npos) << shown;
  }
}

// A batch in which no worker thread can be started converts on its main
// thread; interrupted once, it still ends with its summary, by the signal.
TEST_F(e2e, batch_without_threads_interrupted_ends_with_its_summary) {
  if (!shim_usable()) GTEST_SKIP() << shim_missing;
  write_file(dir_ / "a.fil", outline_a);
  std::string big = "Big\r\n";
  while (big.size() < (48u << 20)) big += "  heading\r\nsome text of a line\r\n";
  std::vector<std::string> args = {"-d", "out", "a.fil"};
  for (int i = 0; i < 4; ++i) {
    write_file(dir_ / (numbered("big", i) + ".fil"), big);
    args.push_back(numbered("big", i) + ".fil");
  }
  running_tool tool = start_tool(dir_, args, with_fault("thread"));
  wait_for(dir_ / "out" / "a.vel", std::chrono::seconds(60));
  kill(tool.pid, SIGINT);
  const run_result r = tool.finish();
  EXPECT_EQ(r.signal, SIGINT);
  EXPECT_TRUE(r.out.starts_with(banner() + converted("a.fil", "out/a.vel"))) << r.out;
  EXPECT_NE(r.out.find("\nInterrupted: 1 converted, "), std::string::npos) << r.out;
  EXPECT_TRUE(r.out.ends_with(" not begun.\n")) << r.out;
}

}  // namespace

// New outputs, and the folders made for them, take the modes the umask
// leaves, as the two-name form's outputs do, however many workers make
// them at once; and nothing else is left beside them.
TEST_F(e2e, batch_new_outputs_and_folders_take_the_umask) {
  if (!is_posix_native()) GTEST_SKIP() << "POSIX: modes and the umask";
  for (const char* folder : {"f0", "f1", "f2", "f3"}) {
    fs::create_directories(dir_ / "t" / folder);
    for (const char* outline : {"o0.fil", "o1.fil", "o2.fil", "o3.fil"}) {
      write_file(dir_ / "t" / folder / outline, outline_a);
    }
  }
  struct mode_case {
    mode_t umask;
    mode_t file;
    mode_t folder;
  };
  for (const mode_case c : {mode_case{022, 0644, 0755}, mode_case{077, 0600, 0700}, mode_case{0, 0666, 0777}}) {
    SCOPED_TRACE(numbered("umask ", c.umask));
    fs::remove_all(dir_ / "out");
    const mode_t before = umask(c.umask);
    const run_result r = run_tool(dir_, {"-d", "out", "t"});
    umask(before);
    EXPECT_EQ(r.status, 0);
    int made = 0;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(dir_ / "out")) {
      struct stat st;
      ASSERT_EQ(lstat(entry.path().c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, S_ISDIR(st.st_mode) ? c.folder : c.file) << entry.path();
      ++made;
    }
    EXPECT_EQ(made, 4 + 16);
  }
}
