// The group commit of a batch's outputs, on the platform's flushes.
#include "commit_group.hpp"

#include <algorithm>
#include <new>
#include <string>

namespace qvxfer {

commit_group::~commit_group() {
  for (waiting& w : waiting_) platform::remove_temporary(w.file);
}

bool commit_group::add(std::size_t id, platform::output_file file) {
  try {
    std::lock_guard lock(mutex_);
    // The room first: `file` is moved only where nothing can fail after.
    if (waiting_.size() == waiting_.capacity()) waiting_.reserve(std::max<std::size_t>(16, 2 * waiting_.capacity()));
    waiting_.push_back({id, std::move(file)});
    return true;
  } catch (const std::bad_alloc&) {
    platform::remove_temporary(file);
    return false;
  }
}

std::vector<std::pair<std::size_t, outline_result>> commit_group::commit() {
  std::vector<waiting> group;
  {
    std::lock_guard lock(mutex_);
    group.swap(waiting_);
  }
  // Until its rename, each temporary is removed on any way out, a lack of
  // memory below included.
  struct removed_at_exit {
    std::vector<waiting>& group;
    ~removed_at_exit() {
      for (waiting& w : group) platform::remove_temporary(w.file);
    }
  } cleanup{group};
  std::vector<std::pair<std::size_t, outline_result>> results;
  results.reserve(group.size());
  std::vector<std::string> targets;
  std::vector<std::string> temporaries;
  targets.reserve(group.size());
  temporaries.reserve(group.size());
  for (const waiting& w : group) {
    targets.push_back(w.file.target);
    // An output written in place was flushed as it was closed.
    if (!w.file.temporary.empty()) temporaries.push_back(w.file.temporary);
  }

  // The data first, then the names: a rename that reached the disk before
  // the data would leave an empty file after a power cut.
  const std::vector<int> flushed = platform::flush_written(temporaries);
  std::vector<std::string> renamed;
  std::vector<std::size_t> renamed_ids;
  std::size_t next_flushed = 0;
  for (std::size_t i = 0; i < group.size(); ++i) {
    const bool temporary = !group[i].file.temporary.empty();
    int error = temporary ? flushed[next_flushed++] : 0;
    if (error == 0 && !platform::replace_output(group[i].file)) error = platform::last_error();
    if (error != 0) {
      platform::remove_temporary(group[i].file);
      results.push_back({group[i].id, {outline_outcome::conversion_failed, error}});
      continue;
    }
    group[i].file = {};  // renamed: its place on the list may be another's
    if (temporary) {
      renamed.push_back(std::move(targets[i]));
      renamed_ids.push_back(results.size());
    }
    results.push_back({group[i].id, {outline_outcome::converted}});
  }
  const std::vector<int> settled = platform::flush_folders(renamed);
  for (std::size_t r = 0; r < renamed.size(); ++r) {
    if (settled[r] != 0) results[renamed_ids[r]].second = {outline_outcome::conversion_failed, settled[r]};
  }
  return results;
}

}  // namespace qvxfer
