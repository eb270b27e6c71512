// The batch's walk, naming and clash checks.
#include "batch_plan.hpp"

#include <algorithm>
#include <deque>
#include <map>
#include <set>
#include <utility>

#include "outline_job.hpp"
#include "platform.hpp"

namespace qvxfer {

namespace {

using identity = std::pair<std::uint64_t, std::uint64_t>;

// Adds `name` to the path `path`, as joined() joins them.
void append(std::string& path, std::string_view name) {
  if (!path.empty() && !platform::is_path_separator(path.back())) path += platform::path_separator();
  path += name;
}

std::string joined(const std::string& folder, std::string_view name) {
  std::string path = folder;
  append(path, name);
  return path;
}

// A folder of the walk, open, with its entries in name order and the next
// one to take; and how long the input's and the output's paths were before
// its name was added, to return to them when it is done.
struct walk_level {
  platform::walked_folder folder;
  std::vector<platform::folder_entry> entries;
  std::size_t next = 0;
  std::size_t input_end = 0;
  std::size_t output_end = 0;

  template <typename... Opening>
  walk_level(std::size_t input_end_, std::size_t output_end_, const Opening&... opening)
      : folder(opening...), input_end(input_end_), output_end(output_end_) {}
};

void add_outline(batch_plan& plan, std::string input, const std::string& output_folder, std::string_view name,
                 const platform::path_facts& facts) {
  const std::string output_name = output_name_for(name);
  std::string output = joined(output_folder, output_name);
  const std::size_t folder_length = output.size() - output_name.size();
  plan.entries.push_back({entry_kind::outline, std::move(input), std::move(output), folder_length, facts, 0});
}

void add_unreachable(batch_plan& plan, entry_kind kind, std::string input, int error) {
  plan.entries.push_back({kind, std::move(input), {}, 0, {}, error});
}

// Every outline below the folder `top`, in name order, mirrored below
// `output_dir`. The walk keeps its own stack of open folders, so that no
// depth of tree exhausts the process's stack, and one path of each kind,
// grown and cut back as it goes down and up, so that what it holds grows
// with the depth and not with its square. Each folder below is opened
// from the one above it (walked_folder), so that the walk reaches every
// depth. With `kinds_only`, the listing's own word on each entry's kind
// serves, and no file is looked at one by one (walked_folder::entries).
void walk(batch_plan& plan, const std::string& top, const std::string& output_dir, bool kinds_only) {
  std::string input = top;
  std::string output = output_dir;
  // A deque, since each folder refers to the one above it, which must not
  // move as the stack grows.
  std::deque<walk_level> levels;
  // Lists the folder just opened; one that cannot be listed is a failure,
  // and is left.
  const auto list_last = [&] {
    walk_level& level = levels.back();
    std::optional<std::vector<platform::folder_entry>> entries = level.folder.entries(kinds_only);
    if (entries) {
      std::sort(entries->begin(), entries->end(), [](const auto& a, const auto& b) { return a.name < b.name; });
      level.entries = std::move(*entries);
      return;
    }
    add_unreachable(plan, entry_kind::unreadable_folder, input, level.folder.error());
    input.resize(level.input_end);
    output.resize(level.output_end);
    levels.pop_back();
  };
  levels.emplace_back(input.size(), output.size(), top);
  list_last();
  while (!levels.empty()) {
    walk_level& level = levels.back();
    if (level.next == level.entries.size()) {
      input.resize(level.input_end);
      output.resize(level.output_end);
      levels.pop_back();
      continue;
    }
    const platform::folder_entry& entry = level.entries[level.next++];
    const std::size_t input_end = input.size();
    append(input, entry.name);
    const platform::path_kind kind = entry.facts.kind;
    if (entry.error != 0) {
      // Listed, but out of reach: what may be an outline, or hold some,
      // is a failure, so that every outline found is counted.
      if (kind == platform::path_kind::folder) {
        add_unreachable(plan, entry_kind::unreadable_folder, input, entry.error);
      } else if (is_outline_name(entry.name)) {
        add_unreachable(plan, entry_kind::unreachable_outline, input, entry.error);
      }
    } else if (kind == platform::path_kind::folder) {
      const std::size_t output_end = output.size();
      append(output, entry.name);
      levels.emplace_back(input_end, output_end, level.folder, entry.name);
      list_last();
      continue;
    } else if (kind == platform::path_kind::file && is_outline_name(entry.name)) {
      add_outline(plan, input, output, entry.name, entry.facts);
    }
    input.resize(input_end);
  }
}

// The folder an output goes into, without its trailing separator.
std::string_view output_folder(const plan_entry& entry) {
  std::string_view folder = entry.folder();
  while (!folder.empty() && platform::is_path_separator(folder.back())) folder.remove_suffix(1);
  return folder;
}

// `key` with its ASCII letters in lower case.
std::string folded(std::string key) {
  for (char& c : key) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return key;
}

// Refuses two outputs whose names differ only in case where their folder
// takes them for one file (a FAT stick, exFAT, an ext4 folder with case
// folding, a Windows share), as the name keys refuse them on Windows.
// Only folders that such a pair goes into are probed, each once, so that
// a batch whose names never fold together probes nothing. `keys` are the
// outlines' name keys. (Names that fold together beyond ASCII, and any
// probe that cannot be made, are left to the run, which never puts two
// outputs on one file: written_outputs.hpp.)
void refuse_case_clashes(batch_plan& plan, const std::vector<const plan_entry*>& outlines,
                         const std::vector<std::string>& keys) {
  std::vector<std::string> folded_keys;
  for (const std::string& key : keys) folded_keys.push_back(folded(key));
  std::vector<std::size_t> by_folded(outlines.size());
  for (std::size_t i = 0; i < by_folded.size(); ++i) by_folded[i] = i;
  std::stable_sort(by_folded.begin(), by_folded.end(),
                   [&](std::size_t a, std::size_t b) { return folded_keys[a] < folded_keys[b]; });
  std::map<std::string, bool, std::less<>> folds;  // by folder probed
  for (std::size_t k = 1; k < by_folded.size(); ++k) {
    const std::size_t first = by_folded[k - 1];
    const std::size_t second = by_folded[k];
    // Equal keys are refused already; only those equal once folded remain.
    if (folded_keys[first] != folded_keys[second] || keys[first] == keys[second]) continue;
    const std::string folder(output_folder(*outlines[second]));
    auto known = folds.find(folder);
    if (known == folds.end()) {
      bool folder_folds = false;
      if (platform::probe_case_folding(folder, folder_folds) != 0) folder_folds = false;
      known = folds.emplace(folder, folder_folds).first;
    }
    if (!known->second) continue;
    plan.refusals.push_back(
        {refusal_kind::shared_output, outlines[first]->input, outlines[second]->input, outlines[second]->output});
  }
}

// Refuses outputs shared by two inputs, outputs that are inputs, outputs
// that are folders the mirror needs, and names that are standard output's.
void check_clashes(batch_plan& plan, const std::string& output_dir, const std::optional<identity>& console) {
  std::vector<const plan_entry*> outlines;
  for (const plan_entry& entry : plan.entries) {
    if (entry.kind == entry_kind::outline) outlines.push_back(&entry);
  }
  std::set<identity> inputs;
  for (const plan_entry* entry : outlines) {
    const std::optional<identity>& id = entry->input_facts.identity;
    if (!id) continue;
    inputs.insert(*id);
    if (id == console) plan.refusals.push_back({refusal_kind::console_input, entry->input, {}, {}});
  }
  // Outputs are compared as this platform's file systems compare names;
  // equal ones stand side by side, in the order of the command line.
  std::vector<std::string> keys;
  for (const plan_entry* entry : outlines) keys.push_back(platform::name_key(entry->output));
  std::vector<std::size_t> by_output(outlines.size());
  for (std::size_t i = 0; i < by_output.size(); ++i) by_output[i] = i;
  std::stable_sort(by_output.begin(), by_output.end(), [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
  for (std::size_t k = 1; k < by_output.size(); ++k) {
    if (keys[by_output[k - 1]] != keys[by_output[k]]) continue;
    const plan_entry& first = *outlines[by_output[k - 1]];
    const plan_entry& second = *outlines[by_output[k]];
    plan.refusals.push_back({refusal_kind::shared_output, first.input, second.input, second.output});
  }
  refuse_case_clashes(plan, outlines, keys);
  // An output whose folder is not there is not there either: one look at
  // each folder (the outlines of one come one after another), and none at
  // its outputs, for a batch into a folder of its own.
  std::string_view folder_looked_at;
  bool folder_there = false;
  for (const plan_entry* entry : outlines) {
    if (const std::string_view folder = output_folder(*entry); folder != folder_looked_at || folder.empty()) {
      folder_looked_at = folder;
      folder_there = folder.empty() || platform::examine_path(std::string(folder)).kind != platform::path_kind::missing;
    }
    if (!folder_there) continue;
    const std::optional<identity> id = platform::examine_path(entry->output).identity;
    if (!id) continue;
    if (inputs.contains(*id)) plan.refusals.push_back({refusal_kind::output_is_input, entry->input, {}, entry->output});
    if (id == console) plan.refusals.push_back({refusal_kind::console_output, entry->input, {}, entry->output});
  }
  // The folders that outlines go into below the output folder, each with
  // the first outline that goes into it. An output that is one of those,
  // or a folder above one, would be a file where a folder must be, or the
  // other way round, whichever worker came first. The folders above are
  // found by their names' order, not listed, so that a deep tree's folders
  // are not each held with every one of its paths.
  const std::size_t top = platform::name_key(output_dir).size();
  std::map<std::string, const plan_entry*> folders;
  for (const plan_entry* entry : outlines) {
    std::string key = platform::name_key(output_folder(*entry));
    if (key.size() > top) folders.emplace(std::move(key), entry);
  }
  if (folders.empty()) return;
  const char separator = platform::name_key(std::string(1, platform::path_separator())).front();
  for (std::size_t i = 0; i < outlines.size(); ++i) {
    const std::string& key = keys[i];
    const plan_entry* needing = nullptr;
    const auto take = [&](const plan_entry* entry) { needing = needing == nullptr ? entry : std::min(needing, entry); };
    if (const auto same = folders.find(key); same != folders.end()) take(same->second);
    const std::string below = key + separator;
    for (auto it = folders.lower_bound(below); it != folders.end() && it->first.starts_with(below); ++it) take(it->second);
    if (needing == nullptr) continue;
    plan.refusals.push_back({refusal_kind::output_is_folder, outlines[i]->input, needing->input, outlines[i]->output});
  }
}

}  // namespace

std::string output_name_for(std::string_view name) {
  // The page's outputName (web/page.html) is this rule in JavaScript; web/tests/page.test.mjs holds it to this one.
  const std::size_t dot = name.rfind('.');
  const std::string_view stem = dot != std::string_view::npos && dot > 0 ? name.substr(0, dot) : name;
  return std::string(stem) + ".vel";
}

bool is_outline_name(std::string_view name) {
  constexpr std::string_view extension = ".fil";
  if (name.size() <= extension.size()) return false;
  const std::string_view tail = name.substr(name.size() - extension.size());
  return std::equal(tail.begin(), tail.end(), extension.begin(), [](char a, char b) {
    return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
  });
}

batch_plan plan_batch(const std::vector<std::string>& inputs, const std::string& output_dir,
                      const std::optional<std::pair<std::uint64_t, std::uint64_t>>& console, bool sizes) {
  batch_plan plan;
  // What is learnt of each file found beyond its kind (its identity and
  // size) serves only the checks against standard output and against
  // outputs that are there already, and the sizes asked for: for a batch
  // into a new folder, with standard output no file, the listings suffice,
  // and the walk looks at no file one by one.
  const bool kinds_only = !sizes && !console && !output_dir.empty() &&
                          platform::examine_path(output_dir).kind == platform::path_kind::missing;
  for (const std::string& input : inputs) {
    if (names_standard_stream(input)) {
      plan.refusals.push_back({refusal_kind::standard_input, input, {}, {}});
      // `-d out - < a.fil >> a.fil`: the refusal would go into the input.
      plan.standard_input = platform::console_identity(platform::input_fd);
      if (plan.standard_input && plan.standard_input == console) {
        plan.refusals.push_back({refusal_kind::console_input, input, {}, {}});
      }
      continue;
    }
    const platform::path_facts facts = platform::examine_path(input);
    if (facts.kind != platform::path_kind::folder) {
      add_outline(plan, input, output_dir, platform::last_component(input), facts);
      continue;
    }
    const std::size_t before = plan.entries.size();
    walk(plan, input, output_dir, kinds_only);
    if (plan.entries.size() == before) plan.entries.push_back({entry_kind::no_outline, input, {}, 0, facts, 0});
  }
  check_clashes(plan, output_dir, console);
  return plan;
}

bool plan_holds(const batch_plan& plan, const std::pair<std::uint64_t, std::uint64_t>& id) {
  if (plan.standard_input == id) return true;
  return std::any_of(plan.entries.begin(), plan.entries.end(), [&](const plan_entry& entry) {
    return entry.kind == entry_kind::outline &&
           (entry.input_facts.identity == id || platform::examine_path(entry.output).identity == id);
  });
}

}  // namespace qvxfer
