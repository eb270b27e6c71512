// The batch's plan as a function: a small tree for each case, the entries
// and refusals it gives, by kind and name. Nothing is converted or written.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "batch_plan.hpp"
#include "platform.hpp"

namespace {

namespace fs = std::filesystem;
using qvxfer::entry_kind;
using qvxfer::refusal_kind;

struct planned {
  entry_kind kind;
  std::string input;
  std::string output;  // empty where the entry has none
  bool operator==(const planned&) const = default;
};

struct refused {
  refusal_kind kind;
  std::string input;
  std::string other;
  std::string output;
  bool operator==(const refused&) const = default;
};

void PrintTo(const planned& p, std::ostream* os) {
  *os << static_cast<int>(p.kind) << " <" << p.input << "> <" << p.output << ">";
}
void PrintTo(const refused& r, std::ostream* os) {
  *os << static_cast<int>(r.kind) << " <" << r.input << "> <" << r.other << "> <" << r.output << ">";
}

struct plan_case {
  const char* name;
  std::vector<std::string> files;    // made, each with an outline in it
  std::vector<std::string> folders;  // made, empty
  std::vector<std::string> inputs;
  std::string console;               // the file standard output is, if any
  std::vector<planned> entries;
  std::vector<refused> refusals;
  bool posix_only = false;  // names Windows cannot hold
};

const std::vector<plan_case> plan_cases = {
    {"files_named_go_to_the_top",
     {"a.fil", "notes/two.dots.fil", "z", ".hidden"},
     {},
     {"a.fil", "notes/two.dots.fil", "z", ".hidden"},
     {},
     {{entry_kind::outline, "a.fil", "out/a.vel"},
      {entry_kind::outline, "notes/two.dots.fil", "out/two.dots.vel"},
      {entry_kind::outline, "z", "out/z.vel"},
      {entry_kind::outline, ".hidden", "out/.hidden.vel"}},
     {}},
    {"a_colon_and_a_backslash_are_a_name_s_own_on_posix",
     {"a:b.fil", "c\\d.fil"},
     {},
     {"a:b.fil", "c\\d.fil"},
     {},
     {{entry_kind::outline, "a:b.fil", "out/a:b.vel"}, {entry_kind::outline, "c\\d.fil", "out/c\\d.vel"}},
     {},
     true},
    {"missing_names_are_outlines_that_will_fail",
     {},
     {},
     {"gone.fil", "x/", "y//"},
     {},
     {{entry_kind::outline, "gone.fil", "out/gone.vel"},
      {entry_kind::outline, "x/", "out/x.vel"},
      {entry_kind::outline, "y//", "out/y.vel"}},
     {}},
    {"a_folder_walked_in_name_order",
     {"t/b/c.FIL", "t/a.fil", "t/readme.txt", "t/b/old.fil.bak"},
     {"t/empty", "t/b/none"},
     {"t"},
     {},
     {{entry_kind::outline, "t/a.fil", "out/a.vel"}, {entry_kind::outline, "t/b/c.FIL", "out/b/c.vel"}},
     {}},
    {"a_folder_with_no_outline_is_told",
     {"e/readme.txt", "a.fil"},
     {"e/sub", "f"},
     {"e", "a.fil", "f/"},
     {},
     {{entry_kind::no_outline, "e", ""},
      {entry_kind::outline, "a.fil", "out/a.vel"},
      {entry_kind::no_outline, "f/", ""}},
     {}},
    {"two_inputs_one_output",
     {"c1/same.fil", "c2/same.fil"},
     {},
     {"c1/same.fil", "c2/same.fil", "c1/same.fil"},
     {},
     {{entry_kind::outline, "c1/same.fil", "out/same.vel"},
      {entry_kind::outline, "c2/same.fil", "out/same.vel"},
      {entry_kind::outline, "c1/same.fil", "out/same.vel"}},
     {{refusal_kind::shared_output, "c1/same.fil", "c2/same.fil", "out/same.vel"},
      {refusal_kind::shared_output, "c2/same.fil", "c1/same.fil", "out/same.vel"}}},
    {"an_output_that_is_an_input",
     {"out/x.vel"},
     {},
     {"out/x.vel"},
     {},
     {{entry_kind::outline, "out/x.vel", "out/x.vel"}},
     {{refusal_kind::output_is_input, "out/x.vel", "", "out/x.vel"}}},
    {"an_output_that_the_mirror_needs_as_a_folder",
     {"t/x.fil", "t/x.vel/y.fil", "t/p.fil", "t/p.vel/q/r.fil"},
     {},
     {"t"},
     {},
     {{entry_kind::outline, "t/p.fil", "out/p.vel"},
      {entry_kind::outline, "t/p.vel/q/r.fil", "out/p.vel/q/r.vel"},
      {entry_kind::outline, "t/x.fil", "out/x.vel"},
      {entry_kind::outline, "t/x.vel/y.fil", "out/x.vel/y.vel"}},
     {{refusal_kind::output_is_folder, "t/p.fil", "t/p.vel/q/r.fil", "out/p.vel"},
      {refusal_kind::output_is_folder, "t/x.fil", "t/x.vel/y.fil", "out/x.vel"}}},
    {"an_output_whose_name_only_begins_a_mirror_folder_s",
     {"t/x.fil", "t/x.vel-2/y.fil", "t/x.vela/z.fil"},
     {},
     {"t"},
     {},
     {{entry_kind::outline, "t/x.fil", "out/x.vel"},
      {entry_kind::outline, "t/x.vel-2/y.fil", "out/x.vel-2/y.vel"},
      {entry_kind::outline, "t/x.vela/z.fil", "out/x.vela/z.vel"}},
     {}},
    {"standard_input_has_no_name",
     {"a.fil"},
     {},
     {"a.fil", "-"},
     {},
     {{entry_kind::outline, "a.fil", "out/a.vel"}},
     {{refusal_kind::standard_input, "-", "", ""}}},
    {"standard_output_is_an_input_found_in_a_folder",
     {"t/a.fil", "t/b.fil"},
     {},
     {"t"},
     "t/b.fil",
     {{entry_kind::outline, "t/a.fil", "out/a.vel"}, {entry_kind::outline, "t/b.fil", "out/b.vel"}},
     {{refusal_kind::console_input, "t/b.fil", "", ""}}},
    {"standard_output_is_an_output",
     {"a.fil", "out/a.vel"},
     {},
     {"a.fil"},
     "out/a.vel",
     {{entry_kind::outline, "a.fil", "out/a.vel"}},
     {{refusal_kind::console_output, "a.fil", "", "out/a.vel"}}},
};

void PrintTo(const plan_case& c, std::ostream* os) { *os << c.name; }

class plan_table : public ::testing::TestWithParam<plan_case> {
 protected:
  void SetUp() override {
    std::string templ = (fs::temp_directory_path() / "qvxfer-plan-XXXXXX").string();
    ASSERT_NE(mkdtemp(templ.data()), nullptr);
    root_ = templ;
  }
  void TearDown() override { fs::remove_all(root_); }

  // A path the plan made, as the table writes it: below the case's folder,
  // with "/" for this platform's separator.
  std::string relative(std::string path) const {
    const std::string prefix = root_.string() + "/";
    if (path.starts_with(prefix)) path.erase(0, prefix.size());
    if (qvxfer::platform::path_separator() != '/') std::replace(path.begin(), path.end(), '\\', '/');
    return path;
  }

  fs::path root_;
};

TEST_P(plan_table, gives_its_entries_and_refusals) {
  const plan_case& c = GetParam();
  if (c.posix_only && qvxfer::platform::path_separator() != '/') GTEST_SKIP() << "names Windows cannot hold";
  for (const std::string& file : c.files) {
    fs::create_directories((root_ / file).parent_path());
    std::ofstream(root_ / file, std::ios::binary) << "Title\r\n  heading\r\n";
  }
  for (const std::string& folder : c.folders) fs::create_directories(root_ / folder);
  std::vector<std::string> inputs;
  for (const std::string& input : c.inputs) inputs.push_back(input == "-" ? input : root_.string() + "/" + input);
  std::optional<std::pair<std::uint64_t, std::uint64_t>> console;
  if (!c.console.empty()) console = qvxfer::platform::examine_path((root_ / c.console).string()).identity;

  // The same plan whether the inputs' sizes are asked for or not (without,
  // the walk may take the files' kinds from the listings alone).
  for (const bool sizes : {true, false}) {
    SCOPED_TRACE(sizes ? "sizes asked for" : "no sizes");
    const qvxfer::batch_plan plan = qvxfer::plan_batch(inputs, root_.string() + "/out", console, sizes);
    std::vector<planned> entries;
    for (const qvxfer::plan_entry& e : plan.entries) {
      entries.push_back({e.kind, relative(e.input), relative(e.output)});
      if (e.kind == entry_kind::outline) {
        EXPECT_EQ(e.output.size() - e.folder_length, fs::path(e.output).filename().string().size()) << e.output;
      }
    }
    EXPECT_EQ(entries, c.entries);
    std::vector<refused> refusals;
    for (const qvxfer::refusal& r : plan.refusals) {
      refusals.push_back({r.kind, relative(r.input), relative(r.other), relative(r.output)});
    }
    EXPECT_EQ(refusals, c.refusals);
  }
}

INSTANTIATE_TEST_SUITE_P(all, plan_table, ::testing::ValuesIn(plan_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// A folder that cannot be listed, and one that can be listed but not
// searched, are failures in their place; their mirrors are not needed.
// Root passes every permission check: this runs as another user only.
TEST(plan, folders_out_of_reach_are_failures_with_their_reasons) {
  if (qvxfer::platform::path_separator() != '/' || geteuid() == 0) GTEST_SKIP() << "needs POSIX modes, not as root";
  // With the sizes, each file is looked at; without, into a new folder,
  // only a folder that cannot be searched has its files looked at.
  for (const bool sizes : {true, false}) {
    SCOPED_TRACE(sizes ? "sizes asked for" : "no sizes");
    std::string templ = (fs::temp_directory_path() / "qvxfer-plan-XXXXXX").string();
    ASSERT_NE(mkdtemp(templ.data()), nullptr);
    const fs::path root = templ;
    for (const char* folder : {"t/locked", "t/listed/sub"}) fs::create_directories(root / folder);
    for (const char* file : {"t/a.fil", "t/locked/b.fil", "t/listed/c.fil", "t/listed/sub/d.fil"}) {
      std::ofstream(root / file) << "T\r\n";
    }
    fs::permissions(root / "t/locked", fs::perms::none);
    fs::permissions(root / "t/listed", fs::perms::owner_read);
    const qvxfer::batch_plan plan = qvxfer::plan_batch({(root / "t").string()}, (root / "out").string(), {}, sizes);
    fs::permissions(root / "t/locked", fs::perms::owner_all);
    fs::permissions(root / "t/listed", fs::perms::owner_all);
    fs::remove_all(root);
    std::vector<std::pair<entry_kind, std::string>> got;
    for (const qvxfer::plan_entry& e : plan.entries) {
      got.emplace_back(e.kind, e.input.substr(root.string().size() + 1));
      if (e.kind != entry_kind::outline) {
        EXPECT_EQ(e.error, EACCES) << e.input;
      }
    }
    EXPECT_EQ(got, (std::vector<std::pair<entry_kind, std::string>>{{entry_kind::outline, "t/a.fil"},
                                                                     {entry_kind::unreachable_outline, "t/listed/c.fil"},
                                                                     {entry_kind::unreadable_folder, "t/listed/sub"},
                                                                     {entry_kind::unreadable_folder, "t/locked"}}));
    EXPECT_TRUE(plan.refusals.empty());
  }
}

// Two outputs whose names differ only in case, into a folder of this
// machine's temporary file system, which tells them apart (on POSIX; on
// Windows the names fold): the folder is probed, or the nearest one above
// it where it is not there yet, and the plan keeps both, with no probe
// left behind.
TEST(plan, a_folder_probed_for_case_keeps_both_names_and_no_probe) {
  if (qvxfer::platform::path_separator() != '/') GTEST_SKIP() << "names Windows cannot hold";
  for (const bool folder_there : {true, false}) {
    SCOPED_TRACE(folder_there ? "into a folder there" : "into a new folder");
    std::string templ = (fs::temp_directory_path() / "qvxfer-plan-XXXXXX").string();
    ASSERT_NE(mkdtemp(templ.data()), nullptr);
    const fs::path root = templ;
    for (const char* file : {"a.fil", "A.fil"}) std::ofstream(root / file) << "T\r\n";
    if (folder_there) fs::create_directory(root / "out");
    const qvxfer::batch_plan plan =
        qvxfer::plan_batch({(root / "a.fil").string(), (root / "A.fil").string()}, (root / "out").string(), {});
    std::vector<std::string> left;
    for (const auto& e : fs::recursive_directory_iterator(root)) left.push_back(e.path().lexically_relative(root));
    std::sort(left.begin(), left.end());
    fs::remove_all(root);
    EXPECT_TRUE(plan.refusals.empty());
    EXPECT_EQ(plan.entries.size(), 2u);
    std::vector<std::string> expected = {"A.fil", "a.fil"};
    if (folder_there) expected.push_back("out");
    EXPECT_EQ(left, expected);
  }
}

}  // namespace
