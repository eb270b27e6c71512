// The batch's walk, naming and clash checks.
#include "batch_plan.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <utility>

#include "outline_job.hpp"
#include "platform.hpp"

namespace qvxfer {

namespace {

using identity = std::pair<std::uint64_t, std::uint64_t>;

std::string joined(const std::string& folder, std::string_view name) {
  if (folder.empty()) return std::string(name);
  std::string path = folder;
  if (!platform::is_path_separator(path.back())) path += platform::path_separator();
  path += name;
  return path;
}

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

// Every outline below `folder` (open, and reached as `path`), in name
// order, mirrored below `output`. Each folder below is opened from the one
// above it, so that the walk reaches every depth.
void walk(batch_plan& plan, platform::walked_folder& folder, const std::string& path, const std::string& output,
          bool kinds_only) {
  std::optional<std::vector<platform::folder_entry>> entries = folder.entries(kinds_only);
  if (!entries) {
    add_unreachable(plan, entry_kind::unreadable_folder, path, folder.error());
    return;
  }
  std::sort(entries->begin(), entries->end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  for (const platform::folder_entry& entry : *entries) {
    std::string entry_path = joined(path, entry.name);
    const platform::path_kind kind = entry.facts.kind;
    if (entry.error != 0) {
      // Listed, but out of reach: what may be an outline, or hold some,
      // is a failure, so that every outline found is counted.
      if (kind == platform::path_kind::folder) {
        add_unreachable(plan, entry_kind::unreadable_folder, std::move(entry_path), entry.error);
      } else if (is_outline_name(entry.name)) {
        add_unreachable(plan, entry_kind::unreachable_outline, std::move(entry_path), entry.error);
      }
    } else if (kind == platform::path_kind::folder) {
      platform::walked_folder below(folder, entry.name);
      walk(plan, below, entry_path, joined(output, entry.name), kinds_only);
    } else if (kind == platform::path_kind::file && is_outline_name(entry.name)) {
      add_outline(plan, std::move(entry_path), output, entry.name, entry.facts);
    }
  }
}

// The folder an output goes into, without its trailing separator.
std::string_view output_folder(const plan_entry& entry) {
  std::string_view folder = entry.folder();
  while (!folder.empty() && platform::is_path_separator(folder.back())) folder.remove_suffix(1);
  return folder;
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
  // The folders the mirror needs below the output folder, each with the
  // first outline that needs it; an output of one of those names would be
  // a file where a folder must be, or the other way round, whichever
  // worker came first.
  const std::size_t top = platform::name_key(output_dir).size();
  std::map<std::string, const plan_entry*> folders;
  for (const plan_entry* entry : outlines) {
    std::string key = platform::name_key(output_folder(*entry));
    while (key.size() > top && folders.emplace(key, entry).second) {
      std::size_t end = key.size();
      while (end > 0 && !platform::is_path_separator(key[end - 1])) --end;
      while (end > 0 && platform::is_path_separator(key[end - 1])) --end;
      key.resize(end);
    }
  }
  if (folders.empty()) return;
  for (std::size_t i = 0; i < outlines.size(); ++i) {
    const auto needing = folders.find(keys[i]);
    if (needing == folders.end()) continue;
    plan.refusals.push_back(
        {refusal_kind::output_is_folder, outlines[i]->input, needing->second->input, outlines[i]->output});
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
      continue;
    }
    const platform::path_facts facts = platform::examine_path(input);
    if (facts.kind != platform::path_kind::folder) {
      add_outline(plan, input, output_dir, platform::last_component(input), facts);
      continue;
    }
    const std::size_t before = plan.entries.size();
    platform::walked_folder folder(input);
    walk(plan, folder, input, output_dir, kinds_only);
    if (plan.entries.size() == before) plan.entries.push_back({entry_kind::no_outline, input, {}, 0, facts, 0});
  }
  check_clashes(plan, output_dir, console);
  return plan;
}

}  // namespace qvxfer
