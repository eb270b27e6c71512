// End-to-end tests of where an output goes, settled before anything is
// written: a link planted in a shared folder, or swapped while the tool
// converts, a process's open file named through /dev/fd or /proc, a
// folder that keeps every name (append-only), a sticky folder that
// refuses the rename, a folder that ignores case, and a batch whose
// outputs meet on one file.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "e2e_harness.hpp"

namespace {

using namespace qvxfer::e2e;

const std::string old_output = ".Head 0 an earlier conversion\r\n";
const std::string opening_failed = "Error opening output file";

// The two forms converting in.fil into `folder`, each with what it prints
// when that output is refused for `reason`.
struct form_case {
  std::vector<std::string> args;
  std::string refused_tail;
};
std::vector<form_case> both_forms_into(const std::string& folder, const std::string& reason) {
  const std::string output = folder + "/in.vel";
  return {{{"-q", "in.fil", output}, announcement("in.fil", output) + opening_failed},
          {{"-d", folder, "in.fil"},
           "Failed <in.fil>: cannot write <" + output + ">: " + reason + "\n0 converted, 1 failed.\n"}};
}

// Everything in `folder`, hidden names (a temporary, a probe) included.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Runs `plant` as the user nobody, in a child process: a file made by
// another user than the one who runs the tool.
bool as_another_user(const std::function<bool()>& plant) {
  const pid_t pid = fork();
  if (pid == 0) _exit(setgid(nobody) == 0 && setuid(nobody) == 0 && plant() ? 0 : 1);
  int status = 0;
  return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A link in a sticky folder that everyone may write (/tmp's kind) is
// followed only where the kernel would follow it with
// fs.protected_symlinks set, whatever the machine's setting: its owner is
// the user who runs the tool, or the folder's owner. A link planted there
// by another user, leading to root's file, is refused in both forms, the
// file untouched; root's own link there, or a link in a folder that is
// not sticky, is followed as before.
TEST_F(e2e, a_link_in_a_shared_folder_is_followed_by_the_kernels_rule) {
  if (!is_posix_native()) GTEST_SKIP() << "POSIX links and users";
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to plant the link as another user";
  fs::permissions(dir_, fs::perms(0755));
  write_file(dir_ / "in.fil", small_outline);
  struct link_case {
    const char* name;
    mode_t folder_mode;
    bool planted_by_another;  // else root's own
    bool followed;
  };
  const link_case cases[] = {
      {"planted in a sticky folder", 01777, true, false},
      {"root's own in a sticky folder", 01777, false, true},
      {"planted in a folder that is not sticky", 0777, true, true},
  };
  const std::vector<form_case> forms = both_forms_into("shared", "Permission denied");
  for (const link_case& c : cases) {
    for (const form_case& form : forms) {
      SCOPED_TRACE(c.name + (" " + form.args.front()));
      fs::remove_all(dir_ / "shared");
      fs::create_directory(dir_ / "shared");
      fs::permissions(dir_ / "shared", fs::perms(c.folder_mode));
      write_file(dir_ / "root.vel", old_output);
      fs::permissions(dir_ / "root.vel", fs::perms(0600));
      const fs::path link = dir_ / "shared" / "in.vel";
      const fs::path target = dir_ / "root.vel";
      if (c.planted_by_another) {
        ASSERT_TRUE(as_another_user([&] { return symlink(target.c_str(), link.c_str()) == 0; }));
      } else {
        fs::create_symlink(target, link);
      }
      const run_result r = run_tool(dir_, form.args);
      if (c.followed) {
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(read_file(target), small_output);
      } else {
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(r.out.ends_with(form.refused_tail)) << r.out;
        EXPECT_EQ(read_file(target), old_output);
      }
      EXPECT_TRUE(fs::is_symlink(link));
      EXPECT_EQ(names_in(dir_ / "shared"), std::vector<std::string>{"in.vel"});
    }
  }
}

// The output's folder is held from the first look to the rename: a link
// on its path swapped to another folder meanwhile (here while the tool
// waits for its input, a FIFO) moves neither the temporary nor the
// rename. The file first found is replaced, the other folder's is not
// touched, and no temporary is left.
TEST_F(e2e, a_link_swapped_while_converting_does_not_move_the_rename) {
  if (!is_posix_native()) GTEST_SKIP() << "POSIX links and FIFOs";
  for (const char* folder : {"real", "other"}) {
    fs::create_directory(dir_ / folder);
    write_file(dir_ / folder / "out.vel", old_output);
  }
  fs::create_symlink("real", dir_ / "via");
  ASSERT_EQ(mkfifo((dir_ / "in.fifo").c_str(), 0600), 0);
  running_tool tool = start_tool(dir_, {"-q", "in.fifo", "via/out.vel"});
  // Opened once the tool has opened the FIFO; the temporary follows.
  const int writer = open((dir_ / "in.fifo").c_str(), O_WRONLY);
  ASSERT_GE(writer, 0);
  const auto temporary_made = [&] {
    const std::vector<std::string> names = names_in(dir_ / "real");
    return std::any_of(names.begin(), names.end(), [](const std::string& n) { return n.starts_with(".out.vel."); });
  };
  for (int i = 0; i < 1000 && !temporary_made(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(temporary_made());
  fs::create_symlink("other", dir_ / "via.new");
  fs::rename(dir_ / "via.new", dir_ / "via");
  ASSERT_EQ(write(writer, small_outline.data(), small_outline.size()), static_cast<ssize_t>(small_outline.size()));
  close(writer);
  const run_result r = tool.finish_or_rescue([&] { kill(tool.pid, SIGKILL); });
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(read_file(dir_ / "real" / "out.vel"), small_output);
  EXPECT_EQ(read_file(dir_ / "other" / "out.vel"), old_output);
  EXPECT_EQ(names_in(dir_ / "real"), std::vector<std::string>{"out.vel"});
  EXPECT_EQ(names_in(dir_ / "other"), std::vector<std::string>{"out.vel"});
}

// An output written in place (here a file of two hard links) is opened
// as the name was examined: a link swapped in under its name between the
// look and the open (by another user, in /tmp) is not followed onto the
// file it leads to, whatever fs.protected_symlinks says. The run fails,
// and that file is untouched; both forms.
TEST_F(e2e, a_link_swapped_in_before_an_in_place_open_is_not_followed) {
  if (!shim_usable()) GTEST_SKIP() << shim_missing;
  write_file(dir_ / "in.fil", small_outline);
  const std::vector<form_case> forms = both_forms_into("out", "Too many levels of symbolic links");
  for (const form_case& form : forms) {
    SCOPED_TRACE(form.args.front());
    fs::remove_all(dir_ / "out");
    fs::create_directory(dir_ / "out");
    write_file(dir_ / "precious.vel", old_output);
    write_file(dir_ / "out" / "in.vel", old_output);
    fs::create_hard_link(dir_ / "out" / "in.vel", dir_ / "out" / "second.vel");
    fs::create_symlink("../precious.vel", dir_ / "out" / "in.vel.swap");
    const run_result r = run_tool(dir_, form.args, with_fault("swap-at-open:in.vel"));
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.out.ends_with(form.refused_tail)) << r.out;
    EXPECT_EQ(read_file(dir_ / "precious.vel"), old_output);
    EXPECT_EQ(read_file(dir_ / "out" / "second.vel"), old_output);
    EXPECT_EQ(names_in(dir_ / "out"), (std::vector<std::string>{"in.vel", "second.vel"}));
  }
}

// A name under /dev/fd or /proc/PID/fd (and /dev/stdout) leads to an open
// file, not to the text of its link ("/x/gone.vel (deleted)", "/memfd:x
// (deleted)", "pipe:[7]"): the output is written through it, in place, and
// no file is made anywhere from that text.
TEST_F(e2e, a_processs_open_file_is_written_through_in_place) {
  if (!is_posix_native()) GTEST_SKIP() << "Linux's /proc";
  write_file(dir_ / "in.fil", small_outline);
  enum class kind { deleted_file, memfd, pipe };
  struct open_case {
    const char* name;
    kind opened;
    const char* spelling;  // the folder the descriptor's number is put after
  };
  const std::string own = "/proc/" + std::to_string(getpid()) + "/fd/";
  const open_case cases[] = {
      {"a deleted file through /dev/fd", kind::deleted_file, "/dev/fd/"},
      {"a deleted file through /proc/PID/fd", kind::deleted_file, own.c_str()},
      {"a memfd through /dev/fd", kind::memfd, "/dev/fd/"},
      {"a memfd through /proc/self/fd", kind::memfd, "/proc/self/fd/"},
      {"a pipe through /dev/fd", kind::pipe, "/dev/fd/"},
  };
  const std::vector<std::string> root_before = names_in("/");
  for (const open_case& c : cases) {
    SCOPED_TRACE(c.name);
    // Inherited by the tool, at the same number.
    int fd = -1;
    int read_end = -1;
    switch (c.opened) {
      case kind::deleted_file:
        write_file(dir_ / "gone.vel", old_output);
        fd = open((dir_ / "gone.vel").c_str(), O_RDWR);
        fs::remove(dir_ / "gone.vel");
        break;
      case kind::memfd:
        fd = memfd_create("qvxfer-test", 0);
        ASSERT_EQ(write(fd, old_output.data(), old_output.size()), static_cast<ssize_t>(old_output.size()));
        break;
      case kind::pipe: {
        int ends[2];
        ASSERT_EQ(pipe(ends), 0);
        read_end = ends[0];
        fd = ends[1];
        fcntl(read_end, F_SETFD, FD_CLOEXEC);
        break;
      }
    }
    ASSERT_GE(fd, 0);
    const std::string name = c.spelling + std::to_string(fd);
    const run_result r = run_tool(dir_, {"-q", "in.fil", name});
    EXPECT_EQ(r.status, 0) << r.out;
    std::string written;
    if (read_end >= 0) {
      close(fd);
      char buffer[4096];
      for (ssize_t got; (got = read(read_end, buffer, sizeof buffer)) > 0;) {
        written.append(buffer, static_cast<std::size_t>(got));
      }
      close(read_end);
    } else {
      char buffer[4096];
      const ssize_t got = pread(fd, buffer, sizeof buffer, 0);
      if (got > 0) written.assign(buffer, static_cast<std::size_t>(got));
      close(fd);
    }
    EXPECT_EQ(written, small_output);
    EXPECT_EQ(names_in(dir_), std::vector<std::string>{"in.fil"});
    EXPECT_EQ(names_in("/"), root_before);
  }
}

// A descriptor that the tool opened itself (an outline's input, another
// output's temporary, a folder it holds) is no output, however a link
// names it: a batch whose outputs are links to /proc/self/fd/N, which the
// tool reads as its own, refuses those it was not given and changes no
// input, whatever its workers hold open at the time.
TEST_F(e2e, a_link_to_the_tools_own_descriptor_is_refused) {
  if (!is_posix_native()) GTEST_SKIP() << "Linux's /proc";
  fs::create_directory(dir_ / "in");
  fs::create_directory(dir_ / "out");
  constexpr int outlines = 24;
  const auto outline = [](int i) {
    std::string text = "Title ";
    text += std::to_string(i);
    text += "\r\n  Work\r\nfirst\r\n";
    return text;
  };
  const auto numbered = [](int i, const char* extension) {
    std::string name = "f";
    name += std::to_string(i);
    name += extension;
    return name;
  };
  for (int i = 0; i < outlines; ++i) write_file(dir_ / "in" / numbered(i, ".fil"), outline(i));
  struct spelling_case {
    const char* name;
    std::string folder;
  };
  const spelling_case cases[] = {
      {"/proc/self/fd", "/proc/self/fd/"},
      {"/dev/fd", "/dev/fd/"},
      {"/proc/thread-self/fd", "/proc/thread-self/fd/"},
  };
  for (const spelling_case& c : cases) {
    for (const char* workers : {"1", "2"}) {
      SCOPED_TRACE(testing::Message() << c.name << " -j " << workers);
      fs::remove_all(dir_ / "out");
      fs::create_directory(dir_ / "out");
      // Descriptors 3 to 12: whatever the tool holds there while it runs.
      for (int fd = 3; fd < 13; ++fd) {
        fs::create_symlink(c.folder + std::to_string(fd), dir_ / "out" / numbered(fd, ".vel"));
      }
      const run_result r = run_tool(dir_, {"-j", workers, "-d", "out", "in"});
      EXPECT_EQ(r.status, 1) << r.out;
      for (int i = 0; i < outlines; ++i) {
        EXPECT_EQ(read_file(dir_ / "in" / numbered(i, ".fil")), outline(i)) << r.out;
      }
      for (int fd = 3; fd < 13; ++fd) EXPECT_TRUE(fs::is_symlink(dir_ / "out" / numbered(fd, ".vel")));
      EXPECT_EQ(names_in(dir_ / "in").size(), static_cast<std::size_t>(outlines));
    }
  }
}

// Sets or clears the append-only attribute (chattr +a) of the folder
// `path`; false where the file system or the user cannot.
bool set_append_only(const fs::path& path, bool on) {
  const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd < 0) return false;
  int flags = 0;
  bool done = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  flags = on ? flags | FS_APPEND_FL : flags & ~FS_APPEND_FL;
  done = done && ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  close(fd);
  return done;
}

// A folder that keeps every name it is given (chattr +a) takes a new file
// but neither renames nor removes one: a temporary there could not be put
// in place, nor taken back. Its outputs, new or existing, are written in
// place in both forms, and no temporary or probe for case is left.
TEST_F(e2e, an_append_only_folder_is_written_in_place) {
  if (!is_posix_native()) GTEST_SKIP() << "Linux's file attributes";
  write_file(dir_ / "in.fil", small_outline);
  fs::create_directory(dir_ / "kept");
  if (!set_append_only(dir_ / "kept", true)) {
    GTEST_SKIP() << "this file system or user cannot make a folder append-only (chattr +a)";
  }
  // Cleared whatever fails, so that the folder can be removed.
  struct cleared {
    fs::path folder;
    ~cleared() { static_cast<void>(set_append_only(folder, false)); }
  } cleared_at_end{dir_ / "kept"};
  struct append_case {
    const char* name;
    std::vector<std::string> args;
    bool existing;
  };
  const append_case cases[] = {
      {"an existing output", {"-q", "in.fil", "kept/out.vel"}, true},
      {"a new output", {"-q", "in.fil", "kept/new.vel"}, false},
      {"an existing output of a batch", {"-d", "kept", "in.fil"}, true},
  };
  for (const append_case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path output = dir_ / "kept" / (c.args.front() == "-d" ? "in.vel" : fs::path(c.args.back()).filename());
    if (c.existing) {
      ASSERT_TRUE(set_append_only(dir_ / "kept", false));
      write_file(output, old_output + old_output);
      ASSERT_TRUE(set_append_only(dir_ / "kept", true));
    }
    const std::vector<std::string> before = names_in(dir_ / "kept");
    const run_result r = run_tool(dir_, c.args);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(read_file(output), small_output);
    std::vector<std::string> expected = before;
    if (!c.existing) expected.push_back(output.filename().string());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names_in(dir_ / "kept"), expected);
  }
  // Names that fold together send the folder to the probe for case, whose
  // file the folder would keep: it is not probed there.
  fs::create_directory(dir_ / "cased");
  write_file(dir_ / "cased" / "a.fil", small_outline);
  write_file(dir_ / "cased" / "A.fil", small_outline);
  const run_result r = run_tool(dir_, {"-d", "kept", "cased"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(names_in(dir_ / "kept"), (std::vector<std::string>{"A.vel", "a.vel", "in.vel", "new.vel", "out.vel"}));
}

// In a sticky folder (mode 1777) only a file's owner, the folder's owner
// or the superuser may rename over a file. Another user's file there that
// the user may write is written in place; one they may not is refused
// untouched, before anything is converted; their own is replaced as
// anywhere. Both forms.
TEST_F(e2e, a_sticky_folder_that_refuses_the_rename_is_seen_first) {
  if (!is_posix_native()) GTEST_SKIP() << "POSIX modes and users";
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to run as another user beside root's files";
  fs::permissions(dir_, fs::perms(0755));
  write_file(dir_ / "in.fil", small_outline);
  fs::permissions(dir_ / "in.fil", fs::perms(0644));
  fs::create_directory(dir_ / "sticky");
  fs::permissions(dir_ / "sticky", fs::perms(01777));
  const run_options as_user = as_nobody(dir_);
  struct sticky_case {
    const char* name;
    uid_t owner;
    mode_t mode;
    bool converted;
  };
  const sticky_case cases[] = {
      {"root's file that the user may write", 0, 0666, true},
      {"root's file that the user may not write", 0, 0644, false},
      {"the user's own file", nobody, 0644, true},
  };
  const std::vector<form_case> forms = both_forms_into("sticky", "Permission denied");
  for (const sticky_case& c : cases) {
    for (const form_case& form : forms) {
      SCOPED_TRACE(c.name + (" " + form.args.front()));
      const fs::path output = dir_ / "sticky" / "in.vel";
      write_file(output, old_output);
      ASSERT_EQ(chown(output.c_str(), c.owner, c.owner), 0);
      fs::permissions(output, fs::perms(c.mode));
      const run_result r = run_tool(dir_, form.args, as_user);
      if (c.converted) {
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(read_file(output), small_output);
      } else {
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(r.out.ends_with(form.refused_tail)) << r.out;
        EXPECT_EQ(read_file(output), old_output);
      }
      struct stat st;
      ASSERT_EQ(stat(output.c_str(), &st), 0);
      EXPECT_EQ(st.st_uid, c.owner);
      EXPECT_EQ(st.st_mode & 07777, c.mode);
      EXPECT_EQ(names_in(dir_ / "sticky"), std::vector<std::string>{"in.vel"});
      fs::remove(output);
    }
  }
}

// Whatever the folder's rule on case, a batch never puts two of its
// outputs on one file: an output that lands on a file this run has
// already written (a second hard link of it, a link to it) fails, the
// first output is kept, and the summary counts the failure.
TEST_F(e2e, a_batch_never_puts_two_outputs_on_one_file) {
  if (!is_posix_native()) GTEST_SKIP() << "POSIX links";
  write_file(dir_ / "a.fil", "Alpha\r\n");
  write_file(dir_ / "b.fil", "Beta\r\n");
  struct meeting_case {
    const char* name;
    std::function<void(const fs::path&)> make;  // b.vel onto a.vel, in the output folder
  };
  const meeting_case cases[] = {
      {"a second hard link",
       [](const fs::path& out) {
         write_file(out / "a.vel", old_output);
         fs::create_hard_link(out / "a.vel", out / "b.vel");
       }},
      {"a link to the other output", [](const fs::path& out) { fs::create_symlink("a.vel", out / "b.vel"); }},
  };
  for (const meeting_case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_ / "out");
    fs::create_directory(dir_ / "out");
    c.make(dir_ / "out");
    const run_result r = run_tool(dir_, {"-j", "1", "-d", "out", "a.fil", "b.fil"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.out.ends_with("Converted <a.fil> --> <out/a.vel>\n"
                                "Failed <b.fil>: <out/b.vel> is a file this run has already written\n"
                                "1 converted, 1 failed.\n"))
        << r.out;
    EXPECT_EQ(read_file(dir_ / "out" / "a.vel"), ".Head 0 Alpha\r\n");
    EXPECT_EQ(names_in(dir_ / "out"), (std::vector<std::string>{"a.vel", "b.vel"}));
  }
}

// A FAT image (a USB stick) mounted through FUSE at `mount`, unmounted at
// the end; `skipped` says why not where it cannot be.
struct fat_stick {
  std::string skipped;
  std::string quoted_mount;
  fat_stick(const fs::path& image, const fs::path& mount) {
    if (geteuid() != 0 || access("/dev/fuse", R_OK | W_OK) != 0) {
      skipped = "needs root and /dev/fuse";
      return;
    }
    if (std::system("command -v fusefat >/dev/null && command -v mkfs.vfat >/dev/null") != 0) {
      skipped = "needs fusefat and mkfs.vfat (dosfstools)";
      return;
    }
    fs::create_directory(mount);
    const std::string quoted_image = "'" + image.string() + "'";
    if (std::system(("mkfs.vfat -C " + quoted_image + " 2048 >/dev/null").c_str()) != 0) {
      skipped = "mkfs.vfat could not make a FAT image here";
      return;
    }
    const std::string quoted = "'" + mount.string() + "'";
    if (std::system(("fusefat -o rw+ " + quoted_image + " " + quoted + " >/dev/null 2>&1").c_str()) != 0) {
      skipped = "fusefat could not mount a FAT image here";
      return;
    }
    quoted_mount = quoted;
  }
  ~fat_stick() {
    if (!quoted_mount.empty()) {
      [[maybe_unused]] const int status = std::system(("fusermount -u " + quoted_mount).c_str());
    }
  }
};

// A folder on a FAT file system (a USB stick, here an image through FUSE)
// takes a.vel and A.vel for one file: a batch that would write both there
// is refused before anything is written, whether the folder is there yet
// or not, and leaves no probe behind; names that differ otherwise convert.
TEST_F(e2e, a_case_blind_folder_is_seen_before_anything_is_written) {
  if (!is_posix_native()) GTEST_SKIP() << "Linux's FUSE";
  const fs::path mount = dir_ / "stick";
  const fat_stick stick(dir_ / "fat.img", mount);
  if (!stick.skipped.empty()) GTEST_SKIP() << stick.skipped;
  fs::create_directory(dir_ / "in");
  write_file(dir_ / "in" / "a.fil", "lower\r\n");
  write_file(dir_ / "in" / "A.fil", "UPPER\r\n");
  write_file(dir_ / "in" / "b.fil", "other\r\n");
  struct fold_case {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string tail;
    std::vector<std::string> left;  // in the stick's folder out, afterwards
  };
  const fold_case cases[] = {
      {"files named, into a new folder", {"-d", "stick/out", "in/a.fil", "in/A.fil"}, 1,
       "Refused: <in/a.fil> and <in/A.fil> would both be written to <stick/out/A.vel>.\nNothing was converted.\n",
       {}},
      {"a folder walked, into a folder there", {"-d", "stick/out", "in"}, 1,
       "Refused: <in/A.fil> and <in/a.fil> would both be written to <stick/out/a.vel>.\nNothing was converted.\n",
       {"keep.vel"}},
      {"names that do not fold together", {"-d", "stick/out", "in/a.fil", "in/b.fil"}, 0,
       "Converted <in/a.fil> --> <stick/out/a.vel>\nConverted <in/b.fil> --> <stick/out/b.vel>\n"
       "2 converted, 0 failed.\n",
       {"a.vel", "b.vel", "keep.vel"}},
      // FAT keeps no modes: the temporary cannot take the old file's.
      {"an output there replaced", {"-d", "stick/out", "in/b.fil"}, 0,
       "Converted <in/b.fil> --> <stick/out/b.vel>\n1 converted, 0 failed.\n", {"a.vel", "b.vel", "keep.vel"}},
  };
  for (const fold_case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.name != cases[0].name) {
      fs::create_directories(mount / "out");
      write_file(mount / "out" / "keep.vel", old_output);
    }
    const run_result r = run_tool(dir_, c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_TRUE(r.out.ends_with(c.tail)) << r.out;
    if (c.left.empty()) {
      EXPECT_EQ(names_in(mount), std::vector<std::string>{});
    } else {
      EXPECT_EQ(names_in(mount / "out"), c.left);
      EXPECT_EQ(read_file(mount / "out" / "keep.vel"), old_output);
    }
  }
}

// Outputs that fold together only past links (out/a.vel to the stick's
// q.vel, out/b.vel to its Q.vel), which no look at the names can see, on a
// FAT stick through FUSE, which gives each spelling a number of its own:
// the output put there second, though its name was free when it was
// examined, finds a file under it, and fails without renaming over it;
// the first is kept. The first outline reads a FIFO held open until the
// second is in place, so that both are examined before either is put.
TEST_F(e2e, outputs_that_fold_together_past_links_never_share_a_file) {
  if (!is_posix_native()) GTEST_SKIP() << "Linux's FUSE";
  const fs::path mount = dir_ / "stick";
  const fat_stick stick(dir_ / "fat.img", mount);
  if (!stick.skipped.empty()) GTEST_SKIP() << stick.skipped;
  fs::create_directory(mount / "o");
  fs::create_directory(dir_ / "in");
  fs::create_directory(dir_ / "out");
  ASSERT_EQ(mkfifo((dir_ / "in" / "a.fil").c_str(), 0600), 0);
  write_file(dir_ / "in" / "b.fil", "second\r\n");
  fs::create_symlink("../stick/o/q.vel", dir_ / "out" / "a.vel");
  fs::create_symlink("../stick/o/Q.vel", dir_ / "out" / "b.vel");
  running_tool tool = start_tool(dir_, {"-j", "2", "-d", "out", "in/a.fil", "in/b.fil"});
  const int writer = open((dir_ / "in" / "a.fil").c_str(), O_WRONLY);
  ASSERT_GE(writer, 0);
  const auto second_in_place = [&] { return fs::exists(mount / "o" / "Q.vel"); };
  for (int i = 0; i < 1000 && !second_in_place(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const std::string first = "first\r\n";
  EXPECT_EQ(write(writer, first.data(), first.size()), static_cast<ssize_t>(first.size()));
  close(writer);
  const run_result r = tool.finish_or_rescue([&] { kill(tool.pid, SIGKILL); });
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.out.ends_with("Failed <in/a.fil>: cannot write <out/a.vel>: File exists\n"
                              "Converted <in/b.fil> --> <out/b.vel>\n"
                              "1 converted, 1 failed.\n"))
      << r.out;
  EXPECT_EQ(names_in(mount / "o"), std::vector<std::string>{"Q.vel"});
  EXPECT_EQ(read_file(mount / "o" / "Q.vel"), ".Head 0 second\r\n");
}

}  // namespace
