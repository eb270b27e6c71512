// The batch's walk, naming and clash check.
#include "batch_plan.hpp"

#include <algorithm>
#include <set>
#include <utility>

#include "messages.hpp"
#include "outline_job.hpp"
#include "platform.hpp"

namespace qvxfer {

namespace {

std::string joined(const std::string& folder, std::string_view name) {
  if (folder.empty()) return std::string(name);
  std::string path = folder;
  if (!platform::is_path_separator(path.back())) path += platform::path_separator();
  path += name;
  return path;
}

// The last part of a path as the user gave it.
std::string_view file_part(std::string_view path) {
  while (path.size() > 1 && platform::is_path_separator(path.back())) path.remove_suffix(1);
  std::size_t start = path.size();
  while (start > 0 && !platform::is_path_separator(path[start - 1]) && path[start - 1] != ':') --start;
  return path.substr(start);
}

void add_task(batch_plan& plan, std::string input, const std::string& output_folder, std::string_view name,
              const platform::path_facts& facts) {
  const std::string output_name = output_name_for(name);
  std::string output = joined(output_folder, output_name);
  const std::size_t folder_length = output.size() - output_name.size();
  plan.tasks.push_back({std::move(input), std::move(output), folder_length, facts});
}

// Every outline below `folder`, in name order, mirrored below `output`.
void walk(batch_plan& plan, const std::string& folder, const std::string& output) {
  std::optional<std::vector<platform::folder_entry>> entries = platform::list_folder(folder);
  if (!entries) {
    // Told as an input that cannot be opened, like any other.
    plan.tasks.push_back({folder, output, output.size(), {}});
    return;
  }
  std::sort(entries->begin(), entries->end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  for (const platform::folder_entry& entry : *entries) {
    const std::string path = joined(folder, entry.name);
    if (entry.facts.kind == platform::path_kind::folder) {
      walk(plan, path, joined(output, entry.name));
    } else if (entry.facts.kind == platform::path_kind::file && is_outline_name(entry.name)) {
      add_task(plan, path, output, entry.name, entry.facts);
    }
  }
}

// Refuses outputs shared by two inputs, and outputs that are inputs.
void check_clashes(batch_plan& plan) {
  std::set<std::pair<std::uint64_t, std::uint64_t>> inputs;
  for (const outline_task& task : plan.tasks) {
    if (task.input_facts.identity) inputs.insert(*task.input_facts.identity);
  }
  // Outputs are compared as this platform's file systems compare names;
  // equal ones stand side by side, in the order of the command line.
  std::vector<std::size_t> by_output(plan.tasks.size());
  for (std::size_t i = 0; i < by_output.size(); ++i) by_output[i] = i;
  std::vector<std::string> keys;
  for (const outline_task& task : plan.tasks) keys.push_back(platform::name_key(task.output));
  std::stable_sort(by_output.begin(), by_output.end(), [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
  for (std::size_t k = 1; k < by_output.size(); ++k) {
    const outline_task& first = plan.tasks[by_output[k - 1]];
    const outline_task& second = plan.tasks[by_output[k]];
    if (keys[by_output[k - 1]] == keys[by_output[k]]) {
      plan.refusals.push_back(messages::clash(first.input, second.input, second.output));
    }
  }
  for (const outline_task& task : plan.tasks) {
    const auto id = platform::examine_path(task.output).identity;
    if (id && inputs.contains(*id)) plan.refusals.push_back(messages::output_is_input(task.input, task.output));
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

batch_plan plan_batch(const std::vector<std::string>& inputs, const std::string& output_dir) {
  batch_plan plan;
  for (const std::string& input : inputs) {
    if (names_standard_stream(input)) {
      plan.refusals.push_back(std::string(messages::standard_input_in_batch));
      continue;
    }
    const platform::path_facts facts = platform::examine_path(input);
    if (facts.kind == platform::path_kind::folder) {
      walk(plan, input, output_dir);
    } else {
      add_task(plan, input, output_dir, file_part(input), facts);
    }
  }
  check_clashes(plan);
  return plan;
}

}  // namespace qvxfer
