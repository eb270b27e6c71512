// End-to-end tests of what a run leaves in the output's place: a failed,
// interrupted or killed run leaves the output as it was and no file of its
// own; a successful one replaces it, keeping its mode, owner and links;
// outputs that a rename cannot serve are written in place; and a console
// that is the input or the output is refused before anything is printed.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "buffer_sizes.hpp"
#include "e2e_harness.hpp"
#include "reference_convert.hpp"

namespace {

using namespace qvxfer::e2e;

const std::string old_output = ".Head 0 an earlier conversion\r\n";

// The converter's block (256 KiB) and a part of the conversion in parts
// (192 KiB).
constexpr std::size_t block = qvxfer::sizes::default_block;
constexpr std::size_t part = qvxfer::sizes::read_limit(block);
static_assert(block == 256 * 1024 && part == 192 * 1024, "the comments below count in these sizes");

// Two and a half blocks of the converter's 256 KiB. The tool converts it in
// parts of up to 192 KiB: it reads it in five reads (the last meets the
// end) and writes it in four writes.
std::string several_blocks() {
  const std::string lines = "Title\r\n  Heading\r\nsome text\r\nmore text\r\n";
  std::string input;
  while (input.size() < block * 5 / 2) input += lines;
  return input;
}



// A temporary file that a killed run may leave: ".out.vel.XXXXXX".
bool is_temporary_of(const std::string& name, const std::string& output) {
  return name.starts_with("." + output + ".");
}

TEST_F(e2e, a_failed_system_call_keeps_the_old_output) {
  if (!shim_usable()) GTEST_SKIP() << shim_missing;
  const std::string input = several_blocks();
  write_file(dir_ / "in.fil", input);
  const std::vector<std::string> faults = {"read:1",  "read:2",  "read:3",  "read:4", "read:5", "write:1",
                                           "write:2", "write:3", "write:4", "close",  "rename"};
  for (const std::string& fault : faults) {
    for (bool existing : {true, false}) {
      SCOPED_TRACE(fault + (existing ? ", output existing" : ", no output"));
      if (existing) {
        write_file(dir_ / "out.vel", old_output);
      } else {
        fs::remove(dir_ / "out.vel");
      }
      run_options options;
      options.mode = console_mode::discarded;
      options.env = with_fault(fault).env;
      run_result r = run_tool(dir_, {"in.fil", "out.vel"}, options);
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, "");
      if (existing) {
        EXPECT_TRUE(read_file(dir_ / "out.vel") == old_output) << "the old output was changed";
        EXPECT_EQ(entries(), (std::vector<std::string>{"in.fil", "out.vel"}));
      } else {
        EXPECT_EQ(entries(), std::vector<std::string>{"in.fil"});
      }
    }
  }
  // The shim passes everything through when no call is to fail, and a
  // fault past the last read and the last write fails nothing: the table
  // above reaches every one of them.
  for (const std::string fault : {"", "read:6", "write:5"}) {
    SCOPED_TRACE("passing " + fault);
    run_options passing;
    passing.mode = console_mode::discarded;
    passing.env = with_fault(fault).env;
    run_result r = run_tool(dir_, {"in.fil", "out.vel"}, passing);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(read_file(dir_ / "out.vel") == qvxfer::reference::convert(input).output);
  }
}

// Out of memory is a failed conversion like any other, never a crash: the
// message and status 1, the old output kept and no temporary file left.
// The allocations that fail are the converter's buffers, the first while
// the conversion is set up; a second worker that cannot be had leaves its
// parts to the first, and the conversion succeeds.
TEST_F(e2e, out_of_memory_fails_the_conversion_and_keeps_the_old_output) {
  if (!shim_usable()) GTEST_SKIP() << shim_missing;
  if (sanitized_build) GTEST_SKIP() << "AddressSanitizer allocates without malloc, which the shim fails";
  const std::string input = several_blocks();
  write_file(dir_ / "in.fil", input);
  int failed = 0;
  for (int n = 1; n <= 8; ++n) {
    SCOPED_TRACE(numbered("allocation ", n));
    write_file(dir_ / "out.vel", old_output);
    run_options options;
    options.mode = console_mode::captured;
    options.env = with_fault(numbered("alloc:", n)).env;
    run_result r = run_tool(dir_, {"-q", "in.fil", "out.vel"}, options);
    ASSERT_EQ(r.signal, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(entries(), (std::vector<std::string>{"in.fil", "out.vel"}));
    if (n == 1) {
      EXPECT_EQ(r.status, 1) << "the conversion's first buffer could not be had";
    }
    if (r.status == 0) {
      EXPECT_TRUE(read_file(dir_ / "out.vel") == qvxfer::reference::convert(input).output);
      continue;
    }
    ++failed;
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.out.ends_with(">\n\nError converting the file.  Conversion cancelled.\n\n")) << r.out;
    EXPECT_TRUE(read_file(dir_ / "out.vel") == old_output) << "the old output was changed";
  }
  EXPECT_GT(failed, 0);
  // In a batch, the reason.
  fs::create_directory(dir_ / "out");
  const run_result r = run_tool(dir_, {"-j", "1", "-d", "out", "in.fil"}, with_fault("alloc:1"));
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.out.ends_with("Failed <in.fil>: error converting the file: Cannot allocate memory\n"
                              "0 converted, 1 failed.\n"))
      << r.out;
}

// Out of memory in a batch's report, or in starting its second worker,
// while a worker converts, stops the run as an interrupt would and fails
// it as out of memory does elsewhere, where the process was once ended by
// the thread still running, with its temporary left. The worker waits on
// a FIFO that nobody writes to, where only a wake-up ends its wait; every
// output is whole or absent, and no temporary is left.
TEST_F(e2e, batch_out_of_memory_in_the_report_stops_the_workers) {
  if (!is_posix_native()) GTEST_SKIP() << "POSIX FIFOs";
  if (!shim_usable()) GTEST_SKIP() << shim_missing;
  if (sanitized_build) GTEST_SKIP() << "AddressSanitizer allocates without malloc, which the shim fails";
  const std::string input = several_blocks();
  fs::create_directory(dir_ / "in");
  write_file(dir_ / "in" / "a.fil", input);
  ASSERT_EQ(mkfifo((dir_ / "in" / "b.fil").c_str(), 0600), 0);
  for (const char* jobs : {"1", "2"}) {
    SCOPED_TRACE(std::string("-j ") + jobs);
    fs::remove_all(dir_ / "out");
    running_tool tool =
        start_tool(dir_, {"-j", jobs, "-d", "out", "in/a.fil", "in/b.fil"}, with_fault("alloc-after-thread"));
    // Should the run go on waiting, a writer comes.
    const run_result r =
        tool.finish_or_rescue([&] { close(open((dir_ / "in" / "b.fil").c_str(), O_WRONLY | O_NONBLOCK)); });
    ASSERT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.out.ends_with("Error converting the file.  Conversion cancelled.\n\n")) << r.out;
    if (!fs::exists(dir_ / "out")) continue;
    for (const auto& entry : fs::directory_iterator(dir_ / "out")) {
      EXPECT_EQ(entry.path().filename(), "a.vel");
      EXPECT_TRUE(read_file(entry.path()) == qvxfer::reference::convert(input).output) << entry.path();
    }
  }
}

// Where no thread can be had, a regular file is read on the converter's
// own thread, with the same result.
TEST_F(e2e, without_a_thread_the_input_is_read_on_demand) {
  if (!shim_usable()) GTEST_SKIP() << shim_missing;
  const std::string input = several_blocks();
  write_file(dir_ / "in.fil", input);
  run_options options;
  options.mode = console_mode::discarded;
  options.env = with_fault("thread").env;
  EXPECT_EQ(run_tool(dir_, {"in.fil", "out.vel"}, options).status, 0);
  EXPECT_TRUE(read_file(dir_ / "out.vel") == qvxfer::reference::convert(input).output);
}

// A second thread is started only for an input of more than one part (up
// to 192 KiB): a short outline costs none, nor one of exactly one part.
TEST_F(e2e, a_second_thread_only_for_more_than_one_part) {
  if (!shim_usable()) GTEST_SKIP() << shim_missing;
  struct thread_case {
    std::size_t size;
    const char* threads;
  };
  for (const thread_case c : {thread_case{100 * 1024, "threads: 0\n"}, thread_case{part, "threads: 0\n"},
                              thread_case{part + 1, "threads: 1\n"}, thread_case{block * 5 / 2, "threads: 1\n"}}) {
    SCOPED_TRACE(std::to_string(c.size) + " bytes");
    std::string input = several_blocks();
    input.resize(c.size);
    write_file(dir_ / "in.fil", input);
    run_options options;
    options.mode = console_mode::discarded;
    options.env = with_fault("count-threads").env;
    const run_result r = run_tool(dir_, {"in.fil", "out.vel"}, options);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, c.threads);
    EXPECT_TRUE(read_file(dir_ / "out.vel") == qvxfer::reference::convert(input).output);
  }
}

// An output written in place (a file with a second hard link) keeps what
// was converted before a failure, and the preview shows just that: after
// a failed write nothing more is written or previewed, and where a part's
// first read fails, the part before it stays. The first part here ends with
// a CR at its last byte, so that it carries nothing to the next.
TEST_F(e2e, in_parts_an_output_written_in_place_keeps_what_came_before_a_failure) {
  if (!shim_usable()) GTEST_SKIP() << shim_missing;
  constexpr std::size_t first_part = part;
  std::string input = "Title\r\n";
  while (input.size() < first_part - 100) input += input.size() % 3 == 0 ? "  Heading\r\n" : "some text\r\n";
  input += std::string(first_part - 1 - input.size(), 'x') + "\r\n";
  while (input.size() < block * 5 / 2) input += "more text\r\n";
  ASSERT_EQ(input[first_part - 1], '\r');
  write_file(dir_ / "in.fil", input);
  const auto whole = qvxfer::reference::convert(input);
  const auto before_cut = qvxfer::reference::convert(input.substr(0, first_part - 1));
  const std::string kept = before_cut.output.substr(0, before_cut.output.size() - 2);  // no final break yet
  for (const std::string fault : {"read:2", "write:1", "write:2", "write:3", "write:4"}) {
    SCOPED_TRACE(fault);
    write_file(dir_ / "out.vel", old_output);
    fs::remove(dir_ / "twin.vel");
    fs::create_hard_link(dir_ / "out.vel", dir_ / "twin.vel");
    run_options options;
    options.env = with_fault(fault).env;
    const run_result r = run_tool(dir_, {"in.fil", "out.vel"}, options);
    EXPECT_EQ(r.status, 1);
    const std::string written = read_file(dir_ / "out.vel");
    const std::string start = announcement("in.fil", "out.vel");
    ASSERT_TRUE(r.out.starts_with(start) && r.out.ends_with(failure)) << r.out.substr(0, 200);
    const std::string preview = r.out.substr(start.size(), r.out.size() - start.size() - failure.size());
    if (fault == "read:2") {
      EXPECT_TRUE(written == kept) << "the first part's output";
      EXPECT_TRUE(preview == before_cut.echo) << "the first part's preview";
    } else {
      EXPECT_LT(written.size(), whole.output.size());
      EXPECT_EQ(whole.output.compare(0, written.size(), written), 0) << "written bytes differ";
      EXPECT_EQ(whole.echo.compare(0, preview.size(), preview), 0) << "previewed bytes differ";
      // What failed to be written is not previewed: the preview ends with
      // the text of a line whose output went out.
      const std::size_t lines_written = static_cast<std::size_t>(std::count(written.begin(), written.end(), '\n'));
      const std::size_t lines_previewed = static_cast<std::size_t>(std::count(preview.begin(), preview.end(), '\n'));
      EXPECT_LE(lines_previewed, lines_written + 1);
    }
  }
}

// The input is a FIFO fed by the test, so the tool is certainly mid-file
// when the signal comes: it waits for more input.
class fed_run {
 public:
  fed_run(const fs::path& dir, const std::vector<std::string>& args) {
    run_options options;
    options.mode = console_mode::discarded;
    tool_ = start_tool(dir, args, options);
    feed_ = open((dir / "in.fil").c_str(), O_WRONLY);  // waits for the tool to open it
  }
  ~fed_run() { end_input(); }

  void feed(std::string_view bytes) { ASSERT_EQ(write(feed_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size())); }
  void end_input() {
    if (feed_ != -1) close(feed_);
    feed_ = -1;
  }
  void signal(int sig) { kill(tool_.pid, sig); }
  run_result finish() { return tool_.finish(); }

 private:
  running_tool tool_;
  int feed_ = -1;
};

TEST_F(e2e, an_interrupted_run_keeps_the_old_output_and_leaves_nothing) {
  if (!is_posix_native()) GTEST_SKIP() << "needs POSIX signals on the tool itself";
  ASSERT_EQ(mkfifo((dir_ / "in.fil").c_str(), 0600), 0);
  const std::string input = several_blocks();
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(sig));
    write_file(dir_ / "out.vel", old_output);
    fed_run run(dir_, {"in.fil", "out.vel"});
    run.feed(std::string_view(input).substr(0, 300 * 1024));  // more than a block, less than the whole
    bool temporary_seen = false;
    for (const std::string& name : entries()) temporary_seen |= is_temporary_of(name, "out.vel");
    EXPECT_TRUE(temporary_seen) << "the conversion was not under way";
    run.signal(sig);
    run_result r = run.finish();
    EXPECT_EQ(r.signal, sig) << "the run did not end by its signal";
    EXPECT_TRUE(read_file(dir_ / "out.vel") == old_output) << "the old output was changed";
    EXPECT_EQ(entries(), (std::vector<std::string>{"in.fil", "out.vel"}));
  }
}

// SIGKILL cannot be caught: a temporary file may stay, but the output is
// always either the old one or the complete new one.
TEST_F(e2e, a_killed_run_leaves_the_old_output_or_the_new_one) {
  if (!is_posix_native()) GTEST_SKIP() << "needs POSIX signals on the tool itself";
  ASSERT_EQ(mkfifo((dir_ / "in.fil").c_str(), 0600), 0);
  const std::string input = several_blocks();
  const std::string converted = qvxfer::reference::convert(input).output;
  constexpr std::size_t piece = 64 * 1024;
  for (std::size_t pieces : {0u, 1u, 4u, 7u, 10u}) {
    SCOPED_TRACE(std::to_string(pieces) + " pieces fed");
    write_file(dir_ / "out.vel", old_output);
    fed_run run(dir_, {"in.fil", "out.vel"});
    run.feed(std::string_view(input).substr(0, pieces * piece));
    if (pieces * piece >= input.size()) {
      run.end_input();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    run.signal(SIGKILL);
    run_result r = run.finish();
    const std::string now = read_file(dir_ / "out.vel");
    EXPECT_TRUE(now == old_output || now == converted) << now.size() << " bytes";
    EXPECT_TRUE(r.signal == SIGKILL || (r.status == 0 && now == converted));
    for (const std::string& name : entries()) {
      if (is_temporary_of(name, "out.vel")) fs::remove(dir_ / name);
    }
  }
}

TEST_F(e2e, the_replaced_output_keeps_its_mode_owner_and_links) {
  if (on_windows_build()) GTEST_SKIP() << "POSIX modes, owners and links";
  write_file(dir_ / "in.fil", small_outline);

  // Every bit of the mode is kept: 0755 has its lowest bit set.
  for (const unsigned mode : {0755u, 0604u}) {
    write_file(dir_ / "out.vel", old_output);
    fs::permissions(dir_ / "out.vel", fs::perms(mode));
    EXPECT_EQ(run_tool(dir_, {"in.fil", "out.vel"}).status, 0);
    struct stat st;
    ASSERT_EQ(stat((dir_ / "out.vel").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, mode);
  }
  write_file(dir_ / "out.vel", old_output);
  fs::permissions(dir_ / "out.vel", fs::perms(0640));
  const bool root = geteuid() == 0;
  if (root) {
    ASSERT_EQ(chown((dir_ / "out.vel").c_str(), nobody, nobody), 0);
  }
  EXPECT_EQ(run_tool(dir_, {"in.fil", "out.vel"}).status, 0);
  EXPECT_EQ(read_file(dir_ / "out.vel"), small_output);
  struct stat st;
  ASSERT_EQ(stat((dir_ / "out.vel").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  if (root) {
    EXPECT_EQ(st.st_uid, nobody);
    EXPECT_EQ(st.st_gid, nobody);
  }

  // A link stays a link, and the file it leads to, existing or not, is the
  // one written.
  fs::create_directory(dir_ / "real");
  write_file(dir_ / "real" / "old.vel", old_output);
  fs::create_symlink("real/old.vel", dir_ / "link.vel");
  fs::create_symlink("real/new.vel", dir_ / "dangling.vel");
  for (const char* link : {"link.vel", "dangling.vel"}) {
    SCOPED_TRACE(link);
    EXPECT_EQ(run_tool(dir_, {"in.fil", link}).status, 0);
    EXPECT_TRUE(fs::is_symlink(dir_ / link));
    EXPECT_EQ(read_file(dir_ / link), small_output);
  }
  EXPECT_EQ(fs::read_symlink(dir_ / "link.vel"), "real/old.vel");
  EXPECT_EQ(fs::read_symlink(dir_ / "dangling.vel"), "real/new.vel");

  // Two hard links: a rename would split them, so the file is written in
  // place, and both names show the new bytes.
  write_file(dir_ / "hard.vel", old_output);
  fs::create_hard_link(dir_ / "hard.vel", dir_ / "twin.vel");
  EXPECT_EQ(run_tool(dir_, {"in.fil", "hard.vel"}).status, 0);
  EXPECT_EQ(read_file(dir_ / "hard.vel"), small_output);
  EXPECT_EQ(read_file(dir_ / "twin.vel"), small_output);
  EXPECT_EQ(fs::hard_link_count(dir_ / "twin.vel"), 2u);

  EXPECT_EQ(entries(), (std::vector<std::string>{"dangling.vel", "hard.vel", "in.fil", "link.vel", "out.vel",
                                                 "real", "twin.vel"}));
  std::vector<std::string> in_real;
  for (const auto& e : fs::directory_iterator(dir_ / "real")) in_real.push_back(e.path().filename().string());
  std::sort(in_real.begin(), in_real.end());
  EXPECT_EQ(in_real, (std::vector<std::string>{"new.vel", "old.vel"}));
}

// Where the output is replaced, the file that takes the new bytes is the
// one its links lead to, with the mode and group a user expects; a failed
// run through a link leaves that file alone; an interrupted system call is
// tried again.
TEST_F(e2e, output_replacement_scenarios) {
  if (!is_posix_native()) GTEST_SKIP() << "POSIX links, modes, groups and signals";
  write_file(dir_ / "in.fil", small_outline);

  {
    SCOPED_TRACE("a relative link in a subfolder leads beside itself");
    fs::create_directory(dir_ / "sub");
    write_file(dir_ / "sub" / "real.vel", old_output);
    write_file(dir_ / "real.vel", "not this one");
    fs::create_symlink("real.vel", dir_ / "sub" / "out.vel");
    EXPECT_EQ(run_tool(dir_, {"in.fil", "sub/out.vel"}).status, 0);
    EXPECT_EQ(read_file(dir_ / "sub" / "real.vel"), small_output);
    EXPECT_EQ(read_file(dir_ / "real.vel"), "not this one");
    EXPECT_EQ(fs::read_symlink(dir_ / "sub" / "out.vel"), "real.vel");
  }
  {
    SCOPED_TRACE("a chain of 40 links");
    fs::create_directory(dir_ / "chain");
    write_file(dir_ / "chain" / "end.vel", old_output);
    const auto link = [](int i) { return fs::path(numbered("link", i)); };
    for (int i = 0; i < 40; ++i) fs::create_symlink(i == 39 ? fs::path("end.vel") : link(i + 1), dir_ / "chain" / link(i));
    EXPECT_EQ(run_tool(dir_, {"in.fil", "chain/link0"}).status, 0);
    EXPECT_EQ(read_file(dir_ / "chain" / "end.vel"), small_output);
    for (int i = 0; i < 40; ++i) EXPECT_TRUE(fs::is_symlink(dir_ / "chain" / link(i))) << i;
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "chain"), fs::directory_iterator()), 41);
  }
  {
    SCOPED_TRACE("a link, and an input whose read fails");
    fs::create_directory(dir_ / "kept");
    write_file(dir_ / "kept" / "old.vel", old_output);
    fs::create_symlink("kept/old.vel", dir_ / "link.vel");
    run_options options;
    options.mode = console_mode::discarded;
    EXPECT_EQ(run_tool(dir_, {"/proc/self/mem", "link.vel"}, options).status, 1);
    EXPECT_EQ(read_file(dir_ / "kept" / "old.vel"), old_output);
    EXPECT_TRUE(fs::is_symlink(dir_ / "link.vel"));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "kept"), fs::directory_iterator()), 1);
  }
  struct mode_case {
    mode_t umask;
    mode_t mode;
  };
  for (const mode_case c : {mode_case{022, 0644}, mode_case{077, 0600}, mode_case{0, 0666}}) {
    SCOPED_TRACE(numbered("a new output under umask ", c.umask));
    fs::remove(dir_ / "new.vel");
    const mode_t before = umask(c.umask);
    const int status = run_tool(dir_, {"in.fil", "new.vel"}).status;
    umask(before);
    EXPECT_EQ(status, 0);
    struct stat st;
    ASSERT_EQ(stat((dir_ / "new.vel").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.mode);
  }
  if (!shim_path.empty()) {
    SCOPED_TRACE("every other open and read interrupted");
    run_options options;
    options.env = with_fault("eintr").env;
    expect_run(run_tool(dir_, {"in.fil", "eintr.vel"}, options), 0,
               announcement("in.fil", "eintr.vel") + small_echo + success("in.fil", "eintr.vel"));
    EXPECT_EQ(read_file(dir_ / "eintr.vel"), small_output);
  }
  if (geteuid() == 0) {
    SCOPED_TRACE("a user's supplementary group keeps the output's group");
    constexpr gid_t group = 4242;
    fs::create_directory(dir_ / "shared");
    fs::permissions(dir_ / "shared", fs::perms(0777));
    fs::permissions(dir_, fs::perms(0755));
    fs::permissions(dir_ / "in.fil", fs::perms(0644));
    write_file(dir_ / "shared" / "out.vel", old_output);
    ASSERT_EQ(chown((dir_ / "shared" / "out.vel").c_str(), 0, group), 0);
    fs::permissions(dir_ / "shared" / "out.vel", fs::perms(0664));
    run_options as_member = as_nobody(dir_);
    as_member.groups = {group};
    as_member.mode = console_mode::discarded;
    EXPECT_EQ(run_tool(dir_, {"in.fil", "shared/out.vel"}, as_member).status, 0);
    EXPECT_EQ(read_file(dir_ / "shared" / "out.vel"), small_output);
    struct stat st;
    ASSERT_EQ(stat((dir_ / "shared" / "out.vel").c_str(), &st), 0);
    EXPECT_EQ(st.st_gid, group);
    EXPECT_EQ(st.st_uid, nobody);
    EXPECT_EQ(st.st_mode & 07777, 0664u);
  }
}

TEST_F(e2e, outputs_that_cannot_be_replaced_are_written_in_place) {
  if (!is_posix_native()) GTEST_SKIP() << "POSIX devices, FIFOs and users";
  write_file(dir_ / "in.fil", small_outline);
  expect_run(run_tool(dir_, {"in.fil", "/dev/null"}), 0,
             announcement("in.fil", "/dev/null") + small_echo + success("in.fil", "/dev/null"));

  ASSERT_EQ(mkfifo((dir_ / "out.fifo").c_str(), 0600), 0);
  std::string through_fifo;
  std::thread reader([&] { through_fifo = read_file(dir_ / "out.fifo"); });
  const run_result r = run_tool(dir_, {"in.fil", "out.fifo"});
  reader.join();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(through_fifo, small_output);

  // A folder the user may not write to, holding a file the user may: no
  // temporary file can be made beside it. Root passes every permission
  // check, so the tool runs as nobody then, from a copy it may execute.
  fs::permissions(dir_, fs::perms(0755));
  fs::create_directory(dir_ / "locked");
  write_file(dir_ / "locked" / "out.vel", old_output);
  fs::permissions(dir_ / "locked" / "out.vel", fs::perms(0666));
  fs::permissions(dir_ / "in.fil", fs::perms(0644));
  fs::permissions(dir_ / "locked", fs::perms(0555));
  const run_options as_user = as_nobody(dir_);
  expect_run(run_tool(dir_, {"in.fil", "locked/out.vel"}, as_user), 0,
             announcement("in.fil", "locked/out.vel") + small_echo + success("in.fil", "locked/out.vel"));
  EXPECT_EQ(read_file(dir_ / "locked" / "out.vel"), small_output);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "locked"), fs::directory_iterator()), 1);
  fs::permissions(dir_ / "locked", fs::perms(0755));
}

// The same-file refusal looks at every kind of file, not only regular ones.
TEST_F(e2e, a_device_as_its_own_output_is_refused) {
  if (!is_posix_native()) GTEST_SKIP() << "POSIX devices";
  fs::create_symlink("/dev/null", dir_ / "null.lnk");
  for (const char* out : {"/dev/null", "null.lnk"}) {
    SCOPED_TRACE(out);
    expect_run(run_tool(dir_, {"/dev/null", out}), 1, announcement("/dev/null", out) + "Error opening output file");
  }
  // "-" where standard output is that device (qvxfer /dev/null - >
  // /dev/null): refused as well, on standard error.
  const run_result r = run_tool(dir_, {"/dev/null", "-"}, console_mode::discarded);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, announcement("/dev/null", "-") + "Error opening output file");
}

// Standard output redirected onto the input would feed the preview back
// into it; onto an output written in place, into the conversion.
TEST_F(e2e, a_console_that_is_the_input_or_an_output_in_place_is_refused) {
  if (!is_posix_native()) GTEST_SKIP() << "POSIX redirection";
  write_file(dir_ / "in.fil", small_outline);
  run_result r = run_tool(dir_, {"in.fil", "out.vel"}, console_into(dir_ / "in.fil", O_WRONLY | O_APPEND));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "qvxfer: standard output is the input file <in.fil>; nothing was converted\n");
  EXPECT_EQ(read_file(dir_ / "in.fil"), small_outline);
  EXPECT_EQ(entries(), std::vector<std::string>{"in.fil"});

  write_file(dir_ / "out.vel", old_output);
  fs::create_hard_link(dir_ / "out.vel", dir_ / "twin.vel");
  r = run_tool(dir_, {"in.fil", "twin.vel"}, console_into(dir_ / "out.vel", O_WRONLY | O_APPEND));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "qvxfer: standard output is the output file <twin.vel>; nothing was converted\n");
  EXPECT_EQ(read_file(dir_ / "out.vel"), old_output);

  // With "-" as the output, the messages go to standard error: onto the
  // input, no message has a safe place, and the run ends with status 1
  // alone, the input as it was and nothing on standard output.
  struct error_case {
    std::vector<std::string> args;
    bool input_from_file;  // standard input is in.fil
  };
  const error_case onto_input[] = {
      {{"in.fil", "-"}, false}, {{"-q", "in.fil", "-"}, false}, {{"-", "-"}, true}, {{"--", "in.fil", "-"}, false}};
  for (const error_case& c : onto_input) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    const int error_fd = open((dir_ / "in.fil").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(error_fd, 0);
    run_options options = console_into(dir_ / "got.vel", O_WRONLY | O_CREAT | O_TRUNC);
    options.error_fd = error_fd;
    if (c.input_from_file) options.standard_input = dir_ / "in.fil";
    r = run_tool(dir_, c.args, options);
    close(error_fd);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(read_file(dir_ / "in.fil"), small_outline);
    EXPECT_EQ(read_file(dir_ / "got.vel"), "");
  }
}

// Standard error there too (`>> in.fil 2>&1`, the most common redirection):
// the refusal would land in the file it protects, so the status alone
// tells it. So too where "-" puts the import file where standard error
// goes: not even a missing input is told into it.
TEST_F(e2e, a_refusal_is_not_written_into_the_file_standard_error_is) {
  if (!is_posix_native()) GTEST_SKIP() << "POSIX redirection";
  struct error_case {
    std::vector<std::string> args;
    std::string console;  // standard output and standard error go to this file
    int flags;
    bool input_from_console = false;  // standard input is that file too
  };
  const error_case cases[] = {
      {{"in.fil", "out.vel"}, "in.fil", O_WRONLY | O_APPEND},
      {{"-q", "in.fil", "out.vel"}, "in.fil", O_WRONLY | O_APPEND},
      {{"in.fil", "twin.vel"}, "out.vel", O_WRONLY | O_APPEND},
      {{"in.fil", "-"}, "got.vel", O_WRONLY | O_CREAT | O_TRUNC},
      {{"missing.fil", "-"}, "got.vel", O_WRONLY | O_CREAT | O_TRUNC},
      // The refusals of a command line told before any file is opened.
      {{"-j", "x", "in.fil", "out.vel"}, "in.fil", O_WRONLY | O_APPEND},
      {{"-j", "x", "in.fil", "-"}, "in.fil", O_WRONLY | O_APPEND},
      {{"in.fil", "out.vel", "third.fil"}, "in.fil", O_WRONLY | O_APPEND},
      {{"in.fil", "-", "third.fil"}, "in.fil", O_WRONLY | O_APPEND},
      {{"-d", "-", "in.fil"}, "in.fil", O_WRONLY | O_APPEND},
      {{"-d", "-q", "in.fil"}, "in.fil", O_WRONLY | O_APPEND},
      {{"-j", "0", "-d", "o", "in.fil"}, "in.fil", O_WRONLY | O_APPEND},
      {{"-j", "x", "-d", "o", "."}, "in.fil", O_WRONLY | O_APPEND},  // found below a folder named
      {{"-d", "-", "."}, "in.fil", O_WRONLY | O_APPEND},
      {{"-", "out.vel", "third.fil"}, "in.fil", O_WRONLY | O_APPEND, true},
      {{"-j", "x", "-", "out.vel"}, "in.fil", O_WRONLY | O_APPEND, true},
  };
  for (const error_case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args) + " >> " + c.console + " 2>&1");
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    write_file(dir_ / "in.fil", small_outline);
    write_file(dir_ / "out.vel", old_output);
    fs::create_hard_link(dir_ / "out.vel", dir_ / "twin.vel");
    run_options options = console_into(dir_ / c.console, c.flags);
    options.error_with_output = true;
    if (c.input_from_console) options.standard_input = dir_ / c.console;
    const run_result r = run_tool(dir_, c.args, options);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(read_file(dir_ / "in.fil"), small_outline);
    EXPECT_EQ(read_file(dir_ / "out.vel"), old_output);
    if (c.console == "got.vel") {
      EXPECT_EQ(read_file(dir_ / "got.vel"), "");
    }
  }
}

// "qvxfer in.fil out.vel > out.vel": the preview goes to the file that the
// conversion then replaces, so a status of 0 means a clean output.
TEST_F(e2e, a_console_onto_a_replaced_output_is_harmless) {
  if (on_windows_build()) GTEST_SKIP() << "POSIX redirection";
  write_file(dir_ / "in.fil", small_outline);
  write_file(dir_ / "out.vel", old_output);
  run_result r = run_tool(dir_, {"in.fil", "out.vel"}, console_into(dir_ / "out.vel", O_WRONLY | O_TRUNC));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(read_file(dir_ / "out.vel"), small_output);
}

// A read error (reading /proc/self/mem from its start fails with EIO) on
// an existing output: it keeps its old bytes. Under Wine too, where the
// same file is reached through the Z: drive.
TEST_F(e2e, a_failed_conversion_keeps_the_old_output) {
  if (access("/proc/self/mem", R_OK) != 0) GTEST_SKIP() << "needs Linux's /proc/self/mem";
  const std::string input = on_windows_build() ? "Z:\\proc\\self\\mem" : "/proc/self/mem";
  write_file(dir_ / "out.vel", old_output);
  expect_run(run_tool(dir_, {input, "out.vel"}), 1, announcement(input, "out.vel") + ".Head 0" + failure);
  EXPECT_EQ(read_file(dir_ / "out.vel"), old_output);
  EXPECT_EQ(entries(), std::vector<std::string>{"out.vel"});
}

}  // namespace

namespace {

// One pipe as both files: the output is refused at once, as the input, and
// nothing waits on the pipe.
TEST_F(e2e, one_pipe_as_both_files_is_refused) {
  if (!is_posix_native()) GTEST_SKIP() << "POSIX pipes and /dev/stdin";
  run_options options;
  options.piped_input = "Title\r";
  expect_run(run_tool(dir_, {"/dev/stdin", "/dev/stdin"}, options), 1,
             announcement("/dev/stdin", "/dev/stdin") + "Error opening output file");
}

// Writes that move nothing, or only a few bytes at a time: the first is a
// failed conversion that keeps the old output, not a loop that never
// ends; the second changes nothing of the output or the preview.
TEST_F(e2e, writes_that_move_little_or_nothing) {
  if (!shim_usable()) GTEST_SKIP() << shim_missing;
  const std::string input = several_blocks();
  write_file(dir_ / "in.fil", input);
  write_file(dir_ / "out.vel", old_output);
  run_result r = run_tool(dir_, {"in.fil", "out.vel"}, with_fault("write-none", console_mode::discarded));
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(read_file(dir_ / "out.vel") == old_output);
  EXPECT_EQ(entries(), (std::vector<std::string>{"in.fil", "out.vel"}));
  // In a batch the reason is the write's own, not one left by an earlier call.
  r = run_tool(dir_, {"-d", ".", "in.fil"}, with_fault("write-none"));
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.out.ends_with("Failed <in.fil>: error converting the file: Input/output error\n"
                              "0 converted, 1 failed.\n"))
      << r.out;
  EXPECT_EQ(entries(), (std::vector<std::string>{"in.fil", "out.vel"}));

  const auto expected = qvxfer::reference::convert(input);
  for (const char* fault : {"short:7", "short:4096"}) {
    SCOPED_TRACE(fault);
    r = run_tool(dir_, {"in.fil", "out.vel"}, with_fault(fault));
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(read_file(dir_ / "out.vel") == expected.output) << "the output differs";
    EXPECT_TRUE(r.out == announcement("in.fil", "out.vel") + expected.echo + success("in.fil", "out.vel"))
        << "the preview differs";
  }
}

}  // namespace

namespace {

// The batch's line for one outline and its summary, after the banner.
std::string batch_tail(const std::string& line, bool converted) {
  return line + (converted ? "1 converted, 0 failed.\n" : "0 converted, 1 failed.\n");
}

// A file-size limit (ulimit -f) that the output passes fails the outline
// as a full disk does, in both forms: the old output byte for byte, no
// temporary left, the reason in a batch's line and its summary printed,
// rather than the process killed by SIGXFSZ.
TEST_F(e2e, a_file_size_limit_fails_the_outline_and_keeps_the_old_output) {
  if (!is_posix_native()) GTEST_SKIP() << "POSIX resource limits";
  write_file(dir_ / "in.fil", several_blocks());
  write_file(dir_ / "out.vel", old_output);
  fs::create_directory(dir_ / "out");
  write_file(dir_ / "out" / "in.vel", old_output);
  run_options limited;
  limited.file_size_limit = 100 * 1024;
  run_result r = run_tool(dir_, {"-q", "in.fil", "out.vel"}, limited);
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.out.ends_with(failure)) << r.out;
  EXPECT_TRUE(read_file(dir_ / "out.vel") == old_output);

  r = run_tool(dir_, {"-d", "out", "in.fil"}, limited);
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.out.ends_with(batch_tail("Failed <in.fil>: error converting the file: File too large\n", false)))
      << r.out;
  EXPECT_TRUE(read_file(dir_ / "out" / "in.vel") == old_output);
  EXPECT_EQ(entries(), (std::vector<std::string>{"in.fil", "out", "out.vel"}));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "out"), fs::directory_iterator()), 1);
}

// When the temporary file cannot be made, the output is written in place
// only where its folder refuses a new file for lack of permission; every
// other fault fails the outline before its output is touched, with the
// reason in a batch's line. Both forms, the old output byte for byte and
// no stray file.
// An input that another program cuts, grows or rewrites while the tool
// reads it fails the outline, in both forms and on either route (a small
// input, read at once; a large one, converted in parts on two threads):
// the old output kept byte for byte, no temporary left, and in a batch
// the line says why. The change comes at the output's first write, with
// most of the large input still unread.
TEST_F(e2e, an_input_changed_while_it_is_read_fails_and_keeps_the_old_output) {
  if (!shim_usable()) GTEST_SKIP() << shim_missing;
  struct input_case {
    const char* name;
    std::string bytes;
  };
  const input_case inputs[] = {{"small", "Title\r  heading\rsome text\r"}, {"large", several_blocks()}};
  for (const input_case& input : inputs) {
    for (const char* how : {"cut", "grow", "touch"}) {
      SCOPED_TRACE(std::string(input.name) + ", " + how);
      const std::string fault = std::string("change-at-write:") + how + ":in.fil";
      write_file(dir_ / "in.fil", input.bytes);
      write_file(dir_ / "out.vel", old_output);
      run_result r = run_tool(dir_, {"-q", "in.fil", "out.vel"}, with_fault(fault));
      EXPECT_EQ(r.status, 1);
      EXPECT_TRUE(r.out.ends_with(failure)) << r.out;
      EXPECT_TRUE(read_file(dir_ / "out.vel") == old_output);
      EXPECT_EQ(entries(), (std::vector<std::string>{"in.fil", "out.vel"}));

      write_file(dir_ / "in.fil", input.bytes);
      fs::create_directory(dir_ / "out");
      write_file(dir_ / "out" / "in.vel", old_output);
      r = run_tool(dir_, {"-d", "out", "in.fil"}, with_fault(fault));
      EXPECT_EQ(r.status, 1);
      EXPECT_TRUE(r.out.ends_with(batch_tail("Failed <in.fil>: the input changed while it was read\n", false)))
          << r.out;
      EXPECT_TRUE(read_file(dir_ / "out" / "in.vel") == old_output);
      EXPECT_EQ(entries(), (std::vector<std::string>{"in.fil", "out", "out.vel"}));
      fs::remove_all(dir_ / "out");
    }
  }
}

TEST_F(e2e, a_temporary_that_cannot_be_made) {
  if (!shim_usable()) GTEST_SKIP() << shim_missing;
  struct fault_case {
    const char* error;
    const char* reason;  // strerror's words; none where the output is written in place
  };
  const std::vector<fault_case> cases = {
      {"ENOSPC", "No space left on device"},   {"EDQUOT", "Disk quota exceeded"},
      {"EMFILE", "Too many open files"},       {"ENFILE", "Too many open files in system"},
      {"ENAMETOOLONG", "File name too long"},  {"EROFS", "Read-only file system"},
      {"EACCES", nullptr},                     {"EPERM", nullptr},
  };
  write_file(dir_ / "in.fil", small_outline);
  fs::create_directory(dir_ / "out");
  for (const fault_case& c : cases) {
    SCOPED_TRACE(c.error);
    const bool in_place = c.reason == nullptr;
    write_file(dir_ / "out.vel", old_output);
    write_file(dir_ / "out" / "in.vel", old_output);
    const run_options fault = with_fault(std::string("create:") + c.error);
    run_result r = run_tool(dir_, {"-q", "in.fil", "out.vel"}, fault);
    EXPECT_EQ(r.status, in_place ? 0 : 1);
    EXPECT_EQ(r.out, announcement("in.fil", "out.vel") +
                         (in_place ? success("in.fil", "out.vel") : std::string("Error opening output file")));
    EXPECT_TRUE(read_file(dir_ / "out.vel") == (in_place ? small_output : old_output));

    r = run_tool(dir_, {"-d", "out", "in.fil"}, fault);
    EXPECT_EQ(r.status, in_place ? 0 : 1);
    const std::string line = in_place ? "Converted <in.fil> --> <out/in.vel>\n"
                                      : "Failed <in.fil>: cannot write <out/in.vel>: " + std::string(c.reason) + "\n";
    EXPECT_TRUE(r.out.ends_with(batch_tail(line, in_place))) << r.out;
    EXPECT_TRUE(read_file(dir_ / "out" / "in.vel") == (in_place ? small_output : old_output));
    EXPECT_EQ(entries(), (std::vector<std::string>{"in.fil", "out", "out.vel"}));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "out"), fs::directory_iterator()), 1);
  }
}

// An output name too long for the temporary's 8 extra bytes (83 Chinese
// characters make one), or a path as long as the system allows but for a
// few bytes, still gets a temporary, whose name is cut to fit: a failed
// write then keeps the old output, as for any name.
TEST_F(e2e, a_long_output_name_is_replaced_through_a_temporary) {
  if (!is_posix_native()) GTEST_SKIP() << "POSIX byte names";
  std::string stem;
  for (int i = 0; i < 83; ++i) stem += "\xE5\x90\x8D";  // 名, 249 bytes
  const std::string output = stem + ".vel";                // 253 bytes
  write_file(dir_ / "in.fil", small_outline);
  write_file(dir_ / (stem + ".fil"), small_outline);
  fs::create_directory(dir_ / "out");
  struct name_case {
    std::vector<std::string> args;
    fs::path output;
  };
  // A path of PATH_MAX - 3 bytes (4093 on Linux), in folders of 240 bytes.
  constexpr std::size_t deep_length = PATH_MAX - 3;
  std::string deep = dir_.string() + "/";
  while (deep_length - deep.size() > 251) deep += std::string(240, 'f') + "/";
  fs::create_directories(deep);
  const std::string deep_output = deep + std::string(deep_length - deep.size() - 4, 'o') + ".vel";
  for (const name_case& c : {name_case{{"-q", "in.fil", output}, dir_ / output},
                             name_case{{"-d", "out", stem + ".fil"}, dir_ / "out" / output},
                             name_case{{"-q", "in.fil", deep_output}, deep_output}}) {
    SCOPED_TRACE(c.args.front());
    write_file(c.output, old_output);
    if (shim_usable()) {
      const run_result failed = run_tool(dir_, c.args, with_fault("write:1"));
      EXPECT_EQ(failed.status, 1);
      EXPECT_TRUE(read_file(c.output) == old_output) << "the old output was changed";
      EXPECT_EQ(std::distance(fs::directory_iterator(c.output.parent_path()), fs::directory_iterator()),
                c.output.parent_path() == dir_ ? 5 : 1);
    }
    const run_result r = run_tool(dir_, c.args);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(read_file(c.output) == small_output);
  }
}

// An output that is a link the tool cannot follow itself (its link text,
// added to its folder, passes PATH_MAX), though the kernel can, is refused
// with the reason in both forms: written in place on a guess, a failed
// write would have cost the file it leads to.
TEST_F(e2e, an_output_whose_path_cannot_be_examined_is_refused) {
  if (!is_posix_native()) GTEST_SKIP() << "POSIX links";
  write_file(dir_ / "in.fil", small_outline);
  const std::string folder(200, 'f');
  fs::create_directory(dir_ / folder);
  std::string link_text;
  for (int i = 0; i < 2000; ++i) link_text += "./";
  link_text += "real.vel";
  for (const char* link : {"out.vel", "in.vel"}) fs::create_symlink(link_text, dir_ / folder / link);
  write_file(dir_ / folder / "real.vel", old_output);
  ASSERT_TRUE(read_file(dir_ / folder / "out.vel") == old_output) << "the kernel follows the link";

  run_result r = run_tool(dir_, {"-q", "in.fil", folder + "/out.vel"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, announcement("in.fil", folder + "/out.vel") + "Error opening output file");
  r = run_tool(dir_, {"-d", folder, "in.fil"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.out.ends_with(batch_tail(
      "Failed <in.fil>: cannot write <" + folder + "/in.vel>: File name too long\n", false)))
      << r.out;
  EXPECT_TRUE(read_file(dir_ / folder / "real.vel") == old_output);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / folder), fs::directory_iterator()), 3);
}

// An output written in place (a second hard link) that held more than the
// new conversion is emptied first: none of its old tail stays. Where the
// emptying fails, nothing is converted and it keeps what it held.
TEST_F(e2e, an_output_written_in_place_is_emptied_first) {
  if (!is_posix_native()) GTEST_SKIP() << "POSIX hard links";
  write_file(dir_ / "in.fil", small_outline);
  const std::string long_old = std::string(4096, 'x') + "\r\n";
  write_file(dir_ / "out.vel", long_old);
  fs::create_hard_link(dir_ / "out.vel", dir_ / "twin.vel");
  if (shim_usable()) {
    const run_result r = run_tool(dir_, {"-q", "in.fil", "out.vel"}, with_fault("truncate"));
    expect_run(r, 1, announcement("in.fil", "out.vel") + "Error opening output file");
    EXPECT_TRUE(read_file(dir_ / "twin.vel") == long_old);
  }
  expect_run(run_tool(dir_, {"-q", "in.fil", "out.vel"}), 0,
             announcement("in.fil", "out.vel") + success("in.fil", "out.vel"));
  EXPECT_EQ(read_file(dir_ / "twin.vel"), small_output);
}

// "-" for a standard stream that was closed when the tool started is that
// stream, closed: it fails with its message, status 1, the old output
// kept; with "-" as the output, every message goes to standard error.
// Other forms run as before with a stream closed, also in a root without
// /dev/null to stand in for it (the shim hides it), where the output or
// the input would otherwise take the closed descriptor and the console's
// bytes land in the output.
TEST_F(e2e, standard_streams_closed_or_carrying_the_import_file) {
  if (!is_posix_native()) GTEST_SKIP() << "POSIX redirection";
  write_file(dir_ / "in.fil", small_outline);
  struct stream_case {
    const char* name;
    std::vector<std::string> args;
    bool input_closed;
    console_mode mode;  // closed, or a file (got.vel) for the import file
    int status;
    std::string out;  // into got.vel where it is a file
    std::string err;
    bool without_dev_null = false;
  };
  const std::string opening_failed = announcement("in.fil", "-") + "Error opening output file";
  const std::vector<stream_case> cases = {
      {"input closed, quiet", {"-q", "-", "good.vel"}, true, console_mode::file, 1, "Error opening <->", ""},
      {"input closed", {"-", "good.vel"}, true, console_mode::file, 1, "Error opening <->", ""},
      {"input closed, both -", {"-", "-"}, true, console_mode::file, 1, "", "Error opening <->"},
      {"output closed", {"in.fil", "-"}, false, console_mode::closed, 1, "", opening_failed},
      {"output closed, quiet", {"-q", "in.fil", "-"}, false, console_mode::closed, 1, "", opening_failed},
      {"missing input, output -", {"missing.fil", "-"}, false, console_mode::file, 1, "", "Error opening <missing.fil>"},
      {"missing input, output -, quiet", {"-q", "missing.fil", "-"}, false, console_mode::file, 1, "",
       "Error opening <missing.fil>"},
      {"a third name, output -", {"in.fil", "-", "good.vel"}, false, console_mode::file, 1, "", too_many_names},
      {"a third name, both -", {"-q", "-", "-", "in.fil"}, false, console_mode::file, 1, "", too_many_names},
      {"- as the third name, after a mistyped option", {"--quite", "in.fil", "-"}, false, console_mode::file, 1, "",
       too_many_names},
      {"input closed, named files", {"-q", "in.fil", "good.vel"}, true, console_mode::file, 0,
       announcement("in.fil", "good.vel") + success("in.fil", "good.vel"), ""},
      {"output closed, named files", {"in.fil", "good.vel"}, false, console_mode::closed, 0, "", ""},
      {"output closed, named files, no /dev/null", {"in.fil", "good.vel"}, false, console_mode::closed, 0, "", "",
       true},
      {"output closed, input -, no /dev/null", {"-", "good.vel"}, false, console_mode::closed, 0, "", "", true},
      {"output closed and -, no /dev/null", {"in.fil", "-"}, false, console_mode::closed, 1, "", opening_failed,
       true},
      {"input closed, named files, no /dev/null", {"-q", "in.fil", "good.vel"}, true, console_mode::file, 0,
       announcement("in.fil", "good.vel") + success("in.fil", "good.vel"), "", true},
      {"input closed, no /dev/null", {"-", "good.vel"}, true, console_mode::file, 1, "Error opening <->", "", true},
      // The closed stream by another name reaches only the tool's filler.
      {"input closed, /dev/stdin", {"-q", "/dev/stdin", "good.vel"}, true, console_mode::file, 1,
       "Error opening </dev/stdin>", ""},
      {"input closed, /dev/fd/0", {"-q", "/dev/fd/0", "good.vel"}, true, console_mode::file, 1,
       "Error opening </dev/fd/0>", ""},
      {"output closed, /dev/stdout", {"-q", "in.fil", "/dev/stdout"}, false, console_mode::closed, 1, "", ""},
      {"output closed, /dev/fd/1", {"-q", "in.fil", "/dev/fd/1"}, false, console_mode::closed, 1, "", ""},
  };
  for (const stream_case& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(dir_ / "good.vel", old_output);
    fs::remove(dir_ / "got.vel");
    run_options options = console_into(dir_ / "got.vel", O_WRONLY | O_CREAT | O_TRUNC);
    options.mode = c.mode;
    options.close_input = c.input_closed;
    if (!c.input_closed && c.args.front() == "-") options.standard_input = dir_ / "in.fil";
    if (c.without_dev_null) {
      if (!shim_usable()) continue;
      options.env = with_fault("open-of:/dev/null").env;
    }
    const run_result r = run_tool(dir_, c.args, options);
    EXPECT_EQ(r.status, c.status);
    if (c.mode == console_mode::file) {
      EXPECT_EQ(read_file(dir_ / "got.vel"), c.out);
    }
    EXPECT_EQ(r.err, c.err);
    EXPECT_TRUE(read_file(dir_ / "good.vel") == (c.status == 0 ? small_output : old_output));
  }
}

// Standard error closed at the start (2>&-), named as the output by any of
// its names, reaches only the tool's filler: refused as an output that
// cannot be opened, where the import file went into nowhere with status
// 0. /proc/PID/fd/2 through a shell that execs the tool, keeping its PID.
TEST_F(e2e, a_standard_error_closed_at_the_start_is_no_output) {
  if (!is_posix_native() || access("/proc/self/fd", F_OK) != 0) GTEST_SKIP() << "needs POSIX streams and /proc";
  write_file(dir_ / "in.fil", small_outline);
  for (const std::string name : {"/dev/stderr", "/dev/fd/2", "/proc/self/fd/2"}) {
    SCOPED_TRACE(name);
    run_options options;
    options.close_error = true;
    expect_run(run_tool(dir_, {"-q", "in.fil", name}, options), 1,
               announcement("in.fil", name) + "Error opening output file");
  }
  run_options through_shell;
  through_shell.close_error = true;
  through_shell.tool = "/bin/sh";
  const run_result r =
      run_tool(dir_, {"-c", "exec \"$0\" -q in.fil /proc/$$/fd/2", tool_path}, through_shell);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("Outputting to </proc/"), std::string::npos) << r.out;
  EXPECT_TRUE(r.out.ends_with("Error opening output file")) << r.out;
  EXPECT_EQ(read_file(dir_ / "in.fil"), small_outline);
}

// A signal ignored when the tool starts (nohup, trap '' HUP) stays ignored:
// sent while the run reads a FIFO, with its temporary made, it ends
// nothing, and the run converts the whole outline.
TEST_F(e2e, a_signal_ignored_at_the_start_stays_ignored) {
  if (!is_posix_native()) GTEST_SKIP() << "needs POSIX signals and FIFOs on the tool itself";
  for (const int sig : {SIGHUP, SIGINT, SIGTERM, SIGQUIT, SIGUSR1}) {
    SCOPED_TRACE(strsignal(sig));
    fs::remove(dir_ / "in.fil");
    fs::remove(dir_ / "out.vel");
    ASSERT_EQ(mkfifo((dir_ / "in.fil").c_str(), 0600), 0);
    run_options options;
    options.ignored_signal = sig;
    running_tool tool = start_tool(dir_, {"-q", "in.fil", "out.vel"}, options);
    const int writer = open((dir_ / "in.fil").c_str(), O_WRONLY);
    ASSERT_GE(writer, 0);
    const auto temporary_made = [&] {
      for (const auto& e : fs::directory_iterator(dir_)) {
        if (e.path().filename().string().starts_with(".out.vel.")) return true;
      }
      return false;
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!temporary_made() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(temporary_made());
    kill(tool.pid, sig);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(write(writer, small_outline.data(), small_outline.size()), static_cast<ssize_t>(small_outline.size()));
    close(writer);
    const run_result r = tool.finish();
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(dir_ / "out.vel"), small_output);
  }
}

// An existing output that the user may not write (mode 0444) is refused on
// both forms, though its folder would let a rename replace it: the old
// output, its mode and no stray file stay. Root, who may write it,
// replaces it as before.
TEST_F(e2e, a_read_only_output_is_refused) {
  if (!is_posix_native()) GTEST_SKIP() << "POSIX modes and users";
  fs::permissions(dir_, fs::perms(0755));
  write_file(dir_ / "in.fil", small_outline);
  fs::permissions(dir_ / "in.fil", fs::perms(0644));
  fs::create_directory(dir_ / "open");
  fs::permissions(dir_ / "open", fs::perms(0777));
  const run_options as_user = as_nobody(dir_);
  struct form_case {
    std::vector<std::string> args;
    std::string tail;
  };
  for (const form_case& c :
       {form_case{{"-q", "in.fil", "open/in.vel"}, announcement("in.fil", "open/in.vel") + "Error opening output file"},
        form_case{{"-d", "open", "in.fil"},
                  batch_tail("Failed <in.fil>: cannot write <open/in.vel>: Permission denied\n", false)}}) {
    SCOPED_TRACE(c.args.front());
    write_file(dir_ / "open" / "in.vel", old_output);
    fs::permissions(dir_ / "open" / "in.vel", fs::perms(0444));
    const run_result r = run_tool(dir_, c.args, as_user);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.out.ends_with(c.tail)) << r.out;
    EXPECT_EQ(read_file(dir_ / "open" / "in.vel"), old_output);
    EXPECT_EQ((fs::status(dir_ / "open" / "in.vel").permissions() & fs::perms::all), fs::perms(0444));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "open"), fs::directory_iterator()), 1);
    if (geteuid() == 0) {
      EXPECT_EQ(run_tool(dir_, c.args, console_mode::discarded).status, 0);
      EXPECT_EQ(read_file(dir_ / "open" / "in.vel"), small_output);
    }
    fs::remove(dir_ / "open" / "in.vel");
  }
}

}  // namespace
