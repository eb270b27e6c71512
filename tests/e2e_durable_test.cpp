// End-to-end tests of what a replaced output keeps beyond its bytes: after
// a power cut (an XFS image on a loop device, shut down as xfstests does),
// either its old bytes or the whole conversion, and every success told
// still there; its access control list and extended attributes, so that
// no replacement grants what the file refused; and the old output where
// a flush or an access list fails.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "e2e_harness.hpp"
#include "reference_convert.hpp"

namespace {

using namespace qvxfer::e2e;

const std::string old_output = ".Head 0 an earlier conversion\r\n";

// Runs `command` with sh; returns its standard output, and its status in
// `status`.
std::string shell(const std::string& command, int& status) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) {
    status = -1;
    return out;
  }
  char buffer[4096];
  for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, got);
  const int result = pclose(pipe);
  status = WIFEXITED(result) ? WEXITSTATUS(result) : -1;
  return out;
}

bool shell_ok(const std::string& command) {
  int status;
  shell(command + " >/dev/null 2>&1", status);
  return status == 0;
}

std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }
std::string quoted(const std::string& name) { return quoted(fs::path(name)); }

// A line-shaped outline of about `size` bytes, told apart by `seed`.
std::string outline_of(std::size_t size, char seed) {
  std::string text = std::string("Title ") + seed + "\r\n";
  for (int line = 0; text.size() < size; ++line) {
    text += line % 4 == 0 ? "  Heading " : "some text of ";
    text += seed;
    text += std::to_string(line) + "\r\n";
  }
  return text;
}

// Temporaries left in `folder` (".NAME.XXXXXX").
std::vector<std::string> temporaries_in(const fs::path& folder) {
  std::vector<std::string> found;
  for (const auto& e : fs::recursive_directory_iterator(folder)) {
    if (e.path().filename().string().starts_with(".")) found.push_back(e.path().string());
  }
  return found;
}

// An XFS file system in an image file, on a loop device, mounted at
// `mount_point`; unmounted and detached when it goes. `why_not` says what
// was missing where it could not be made.
class loop_xfs {
 public:
  loop_xfs(const fs::path& image, const fs::path& mount_point) : mount_point_(mount_point) {
    if (geteuid() != 0) {
      why_not_ = "needs root, for a loop device and a mount";
      return;
    }
    if (!shell_ok("command -v mkfs.xfs && command -v xfs_io && command -v losetup")) {
      why_not_ = "needs mkfs.xfs and xfs_io (xfsprogs) and losetup";
      return;
    }
    fs::create_directory(mount_point);
    // The smallest size mkfs.xfs takes; the file is sparse.
    if (!shell_ok("truncate -s 300M " + quoted(image) + " && mkfs.xfs -q " + quoted(image))) {
      why_not_ = "mkfs.xfs failed on an image file";
      return;
    }
    int status;
    device_ = shell("losetup -f --show " + quoted(image) + " 2>/dev/null", status);
    while (!device_.empty() && device_.back() == '\n') device_.pop_back();
    if (status != 0 || device_.empty()) {
      device_.clear();
      why_not_ = "no loop device could be had (losetup -f)";
      return;
    }
    if (!mount()) why_not_ = "the XFS image could not be mounted through " + device_;
  }
  loop_xfs(const loop_xfs&) = delete;
  loop_xfs& operator=(const loop_xfs&) = delete;
  ~loop_xfs() {
    if (mounted_) static_cast<void>(unmount());
    if (!device_.empty()) shell_ok("losetup -d " + device_);
  }

  [[nodiscard]] const std::string& why_not() const { return why_not_; }

  // Settles everything written so far, as before a run.
  [[nodiscard]] bool settle() const { return shell_ok("sync -f " + quoted(mount_point_)); }

  // A power cut after another program's fsync has committed the file
  // system's log: whatever that commit holds survives, and nothing more.
  [[nodiscard]] bool cut_power() {
    return shell_ok("xfs_io -f -c 'pwrite 0 4k' -c fsync " + quoted(mount_point_ / "another.file")) &&
           shell_ok("xfs_io -x -c shutdown " + quoted(mount_point_)) && unmount() && mount();
  }

  [[nodiscard]] bool unmount() {
    mounted_ = !shell_ok("umount " + quoted(mount_point_));
    return !mounted_;
  }
  [[nodiscard]] bool mount() {
    mounted_ = shell_ok("mount " + device_ + " " + quoted(mount_point_));
    return mounted_;
  }

 private:
  fs::path mount_point_;
  std::string device_;
  std::string why_not_;
  bool mounted_ = false;
};

// Each form replaces outputs on the XFS image, then the power is cut: the
// issue's case, where the rename reached the disk before the data and the
// output was empty afterwards. Every output whose success was told holds
// the whole conversion afterwards; none is empty or partial, and no
// temporary is left.
TEST_F(e2e, a_power_cut_after_a_replacement_leaves_the_new_output_whole) {
  if (!is_posix_native()) GTEST_SKIP() << "a Linux file system on a loop device";
  loop_xfs xfs(dir_ / "xfs.img", dir_ / "mnt");
  if (!xfs.why_not().empty()) GTEST_SKIP() << xfs.why_not();

  fs::create_directories(dir_ / "in" / "sub");
  std::vector<std::pair<std::string, std::string>> inputs = {
      {"in/a.fil", outline_of(1 << 20, 'a')}, {"in/b.fil", outline_of(300 << 10, 'b')},
      {"in/sub/c.fil", outline_of(600 << 10, 'c')}};
  // More outputs than a group flushes one by one: their file system is
  // flushed once for them.
  fs::create_directory(dir_ / "many");
  std::vector<std::pair<std::string, std::string>> many_outputs;
  for (int i = 0; i < 24; ++i) {
    const std::string name = numbered("many/n", i) + ".fil";
    inputs.emplace_back(name, outline_of(64 << 10, static_cast<char>('d' + i)));
    many_outputs.emplace_back(numbered("mnt/g/n", i) + ".vel", name);
  }
  for (const auto& [name, text] : inputs) write_file(dir_ / name, text);
  const auto converted = [&](const std::string& input) {
    for (const auto& [name, text] : inputs) {
      if (name == input) return qvxfer::reference::convert(text).output;
    }
    return std::string();
  };

  struct cut_case {
    const char* form;
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> outputs;  // output, its input
    std::vector<std::string> existing;                         // outputs there before the run
  };
  const std::vector<cut_case> cases = {
      {"the two-name form", {"in/a.fil", "mnt/out.vel"}, {{"mnt/out.vel", "in/a.fil"}}, {"mnt/out.vel"}},
      {"a batch, one output replaced and one new",
       {"-d", "mnt/o", "in/a.fil", "in/b.fil"},
       {{"mnt/o/a.vel", "in/a.fil"}, {"mnt/o/b.vel", "in/b.fil"}},
       {"mnt/o/a.vel"}},
      {"a batch over an existing mirror",
       {"-d", "mnt/m", "in"},
       {{"mnt/m/a.vel", "in/a.fil"}, {"mnt/m/b.vel", "in/b.fil"}, {"mnt/m/sub/c.vel", "in/sub/c.fil"}},
       {"mnt/m/a.vel", "mnt/m/b.vel", "mnt/m/sub/c.vel"}},
      {"a batch of many, new", {"-d", "mnt/g", "many"}, many_outputs, {}},
  };
  for (const cut_case& c : cases) {
    SCOPED_TRACE(c.form);
    for (const std::string& name : c.existing) {
      fs::create_directories((dir_ / name).parent_path());
      write_file(dir_ / name, old_output);
    }
    ASSERT_TRUE(xfs.settle());
    run_options quiet;
    quiet.mode = console_mode::discarded;
    const run_result r = run_tool(dir_, c.args, quiet);
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_TRUE(xfs.cut_power()) << "the power cut could not be made (xfs_io shutdown, umount, mount)";
    for (const auto& [output, input] : c.outputs) {
      SCOPED_TRACE(output);
      const std::string now = read_file(dir_ / output);
      EXPECT_EQ(now.size(), converted(input).size()) << "an output told as converted is not whole";
      EXPECT_TRUE(now == converted(input)) << "an output told as converted is not the conversion";
    }
    EXPECT_EQ(temporaries_in(dir_ / "mnt"), std::vector<std::string>{});
  }
}

// Whether the tools of the `acl` and `attr` packages run here, and the
// folder's file system keeps access lists and user attributes.
std::string acl_missing(const fs::path& dir) {
  if (!shell_ok("command -v setfacl && command -v getfacl && command -v setfattr && command -v getfattr")) {
    return "needs setfacl and getfacl (acl) and setfattr and getfattr (attr)";
  }
  write_file(dir / "probe", "");
  const bool kept = shell_ok("setfacl -m u:nobody:r " + quoted(dir / "probe")) &&
                    shell_ok("setfattr -n user.probe -v 1 " + quoted(dir / "probe"));
  fs::remove(dir / "probe");
  return kept ? "" : "the temporary folder's file system keeps no access lists or user attributes";
}

std::string acl_of(const fs::path& dir, const std::string& name) {
  int status;
  return shell("cd " + quoted(dir) + " && getfacl " + quoted(name) + " 2>&1", status);
}

std::string note_of(const fs::path& file) {
  int status;
  return shell("getfattr --only-values -n user.note " + quoted(file) + " 2>/dev/null", status);
}

// Whether the user `uid`, in the group `gid` alone, may read `file`.
bool may_read(uid_t uid, gid_t gid, const fs::path& file) {
  return shell_ok("setpriv --reuid=" + std::to_string(uid) + " --regid=" + std::to_string(gid) +
                  " --clear-groups cat " + quoted(file));
}

// The ways each form replaces an output, for the tables below.
struct form_case {
  const char* form;
  std::vector<std::string> args;
  std::string output;
};
const std::vector<form_case> forms = {
    {"the two-name form", {"in.fil", "out.vel"}, "out.vel"},
    {"a batch", {"-d", "o", "in.fil"}, "o/in.vel"},
    {"a batch over an existing mirror", {"-d", "m", "tree"}, "m/x.vel"},
};

// An output whose access list grants one user, refuses its owning group
// and has a mask, and which carries a user attribute, keeps all of them
// when each form replaces it: getfacl shows the same list, the group is
// still refused and the user still let in. An output without a list, in
// a folder whose default list would grant more, takes none of it.
TEST_F(e2e, a_replaced_output_keeps_its_access_list_and_attributes) {
  if (!is_posix_native()) GTEST_SKIP() << "POSIX access lists and attributes";
  if (const std::string missing = acl_missing(dir_); !missing.empty()) GTEST_SKIP() << missing;
  write_file(dir_ / "in.fil", small_outline);
  fs::create_directory(dir_ / "tree");
  write_file(dir_ / "tree" / "x.fil", small_outline);
  // Others pass through to the files, for the checks of who may read them.
  fs::permissions(dir_, fs::perms(0755));
  const bool root = geteuid() == 0;
  constexpr uid_t stranger = 12345;  // no entry of its own: in the group's class

  for (const form_case& f : forms) {
    SCOPED_TRACE(f.form);
    const fs::path output = dir_ / f.output;
    fs::create_directories(output.parent_path());
    {
      SCOPED_TRACE("an access list and a user attribute");
      write_file(output, old_output);
      ASSERT_TRUE(shell_ok("setfacl -m u:nobody:rw,g::---,m::rw,o::--- " + quoted(output)));
      ASSERT_TRUE(shell_ok("setfattr -n user.note -v kept " + quoted(output)));
      const std::string before = acl_of(dir_, f.output);
      ASSERT_NE(before.find("group::---"), std::string::npos) << before;
      EXPECT_EQ(run_tool(dir_, f.args, console_mode::discarded).status, 0);
      EXPECT_EQ(read_file(output), small_output);
      EXPECT_EQ(acl_of(dir_, f.output), before);
      EXPECT_EQ(note_of(output), "kept");
      struct stat st;
      ASSERT_EQ(stat(output.c_str(), &st), 0);
      if (root) {
        EXPECT_FALSE(may_read(stranger, st.st_gid, output)) << "the owning group may read it";
        EXPECT_TRUE(may_read(nobody, nobody, output)) << "the user granted access has lost it";
      }
    }
    {
      SCOPED_TRACE("no access list, in a folder with a default one");
      ASSERT_TRUE(shell_ok("setfacl -d -m u:nobody:rw " + quoted(output.parent_path())));
      fs::remove(output);
      write_file(output, old_output);
      ASSERT_TRUE(shell_ok("setfacl -b " + quoted(output)));
      fs::permissions(output, fs::perms(0600));
      const std::string before = acl_of(dir_, f.output);
      EXPECT_EQ(run_tool(dir_, f.args, console_mode::discarded).status, 0);
      EXPECT_EQ(read_file(output), small_output);
      EXPECT_EQ(acl_of(dir_, f.output), before);
      if (root) {
        EXPECT_FALSE(may_read(nobody, nobody, output)) << "the folder's default list was applied";
      }
      ASSERT_TRUE(shell_ok("setfacl -k " + quoted(output.parent_path())));
    }
  }
}

// Where the temporary cannot take the output's access list, the outline
// fails and the output keeps its bytes and its list; where only a user
// attribute is lost, the output is replaced. Where a flush fails (the data
// before the rename, or the folder's entry after it), no success is told,
// and a failed flush of the data leaves the old output and no temporary.
TEST_F(e2e, a_failed_flush_or_access_list_is_a_failure_that_widens_nothing) {
  if (!shim_usable()) GTEST_SKIP() << shim_missing;
  if (const std::string missing = acl_missing(dir_); !missing.empty()) GTEST_SKIP() << missing;
  write_file(dir_ / "in.fil", small_outline);
  fs::create_directory(dir_ / "tree");
  write_file(dir_ / "tree" / "x.fil", small_outline);
  for (const form_case& f : forms) {
    SCOPED_TRACE(f.form);
    const fs::path output = dir_ / f.output;
    fs::create_directories(output.parent_path());
    struct fault_case {
      const char* fault;
      bool access_list;  // the output has one
      bool replaced;     // the run succeeds
    };
    for (const fault_case& c : {fault_case{"set-attribute", true, false}, fault_case{"set-attribute", false, true},
                                fault_case{"flush", false, false}}) {
      SCOPED_TRACE(std::string(c.fault) + (c.access_list ? ", with an access list" : ", with a user attribute"));
      fs::remove(output);
      write_file(output, old_output);
      ASSERT_TRUE(shell_ok("setfattr -n user.note -v kept " + quoted(output)));
      if (c.access_list) {
        ASSERT_TRUE(shell_ok("setfacl -m u:nobody:rw,g::---,m::rw " + quoted(output)));
      }
      const std::string before = acl_of(dir_, f.output);
      const run_result r = run_tool(dir_, f.args, with_fault(c.fault, console_mode::discarded));
      EXPECT_EQ(r.status, c.replaced ? 0 : 1);
      EXPECT_TRUE(read_file(output) == (c.replaced ? small_output : old_output));
      EXPECT_EQ(acl_of(dir_, f.output), before);
      EXPECT_EQ(temporaries_in(dir_), std::vector<std::string>{});
    }
  }
}

// The flushes before a success is told need a descriptor of each output's
// folder and temporary; the user needs no right to read either to replace
// the output. A write-only output (mode 0200), and a folder the user may
// only write into and search (mode 0300, a drop box), are replaced by each
// form, a batch of a few outputs (flushed one by one) and one of many
// (flushed by file system) alike, and success is told for exactly what is
// in place. As nobody when the tests run as root, who passes every check.
TEST_F(e2e, outputs_the_user_may_not_read_are_flushed_and_told_as_converted) {
  if (!is_posix_native()) GTEST_SKIP() << "POSIX modes";
  fs::permissions(dir_, fs::perms(0777));
  write_file(dir_ / "in.fil", small_outline);
  fs::create_directory(dir_ / "many");
  constexpr int many = 12;  // more than a group flushes file by file
  for (int i = 0; i < many; ++i) write_file(dir_ / "many" / ("x" + std::to_string(i) + ".fil"), small_outline);
  struct shape_case {
    const char* shape;
    fs::perms folder;
    bool existing;  // a write-only output there to replace
  };
  struct run_case {
    const char* form;
    std::vector<std::string> args;
    std::vector<std::string> outputs;
  };
  std::vector<std::string> many_outputs;
  for (int i = 0; i < many; ++i) many_outputs.push_back("x" + std::to_string(i) + ".vel");
  const run_options as_user = as_nobody(dir_);
  for (const shape_case& s : {shape_case{"a write-only output", fs::perms(0755), true},
                              shape_case{"a folder the user may only write into", fs::perms(0300), false}}) {
    for (const run_case& c : {run_case{"the two-name form", {"in.fil", "o/in.vel"}, {"in.vel"}},
                              run_case{"a batch of one", {"-d", "o", "in.fil"}, {"in.vel"}},
                              run_case{"a batch of many", {"-d", "o", "many"}, many_outputs}}) {
      SCOPED_TRACE(std::string(s.shape) + ", " + c.form);
      fs::remove_all(dir_ / "o");
      fs::create_directory(dir_ / "o");
      for (const std::string& name : c.outputs) {
        if (!s.existing) continue;
        write_file(dir_ / "o" / name, old_output);
        fs::permissions(dir_ / "o" / name, fs::perms(0200));
      }
      if (geteuid() == 0) {
        ASSERT_EQ(chown((dir_ / "o").c_str(), nobody, nobody), 0);
        for (const std::string& name : c.outputs) {
          if (s.existing) {
            ASSERT_EQ(chown((dir_ / "o" / name).c_str(), nobody, nobody), 0);
          }
        }
      }
      fs::permissions(dir_ / "o", s.folder);
      const run_result r = run_tool(dir_, c.args, as_user);
      fs::permissions(dir_ / "o", fs::perms(0755));
      EXPECT_EQ(r.status, 0) << r.out << r.err;
      for (const std::string& name : c.outputs) {
        fs::permissions(dir_ / "o" / name, fs::perms(0600));
        EXPECT_TRUE(read_file(dir_ / "o" / name) == small_output) << name;
      }
      EXPECT_EQ(temporaries_in(dir_ / "o"), std::vector<std::string>{});
    }
  }
}

}  // namespace

namespace {

// A batch's converted outputs wait for their group's flush, their
// temporaries on disk, while the report waits for an outline before them
// (here a FIFO nobody writes to): a signal that ends the run at once
// (SIGQUIT, SIGUSR1) removes those temporaries too, and every output
// keeps what it held.
TEST_F(e2e, outputs_waiting_for_their_flush_are_removed_by_a_signal) {
  if (!is_posix_native()) GTEST_SKIP() << "needs POSIX FIFOs and signals on the tool itself";
  ASSERT_EQ(mkfifo((dir_ / "fifo.fil").c_str(), 0600), 0);
  fs::create_directory(dir_ / "out");
  for (const char* name : {"a", "b"}) {
    write_file(dir_ / (std::string(name) + ".fil"), small_outline);
    write_file(dir_ / "out" / (std::string(name) + ".vel"), old_output);
  }
  for (const int sig : {SIGQUIT, SIGUSR1}) {
    SCOPED_TRACE(strsignal(sig));
    running_tool tool = start_tool(dir_, {"-j", "2", "-d", "out", "fifo.fil", "a.fil", "b.fil"});
    // Both converted, waiting behind the FIFO.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (temporaries_in(dir_ / "out").size() < 2 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(temporaries_in(dir_ / "out").size(), 2u) << "the outputs were not made";
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    kill(tool.pid, sig);
    const run_result r =
        tool.finish_or_rescue([&] { close(open((dir_ / "fifo.fil").c_str(), O_WRONLY | O_NONBLOCK)); });
    EXPECT_EQ(r.signal, sig);
    EXPECT_EQ(temporaries_in(dir_ / "out"), std::vector<std::string>{});
    for (const char* name : {"a.vel", "b.vel"}) EXPECT_TRUE(read_file(dir_ / "out" / name) == old_output) << name;
  }
}

}  // namespace
