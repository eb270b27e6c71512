// The group commit of a batch's outputs, on the platform's flushes.
#include "commit_group.hpp"

#include <algorithm>
#include <new>
#include <string>

namespace qvxfer {

commit_group::~commit_group() {
  for (waiting& w : waiting_) platform::remove_temporary(w.output.file);
  for (waiting& w : in_flight_) platform::remove_temporary(w.output.file);
}

void commit_group::drop_in_flight() {
  in_flight_.clear();
  std::lock_guard lock(mutex_);
  folders_committing_ = 0;
}

bool commit_group::add(std::size_t id, closed_output output) {
  try {
    std::lock_guard lock(mutex_);
    // The room first: `output` is moved only where nothing can fail after.
    if (waiting_.size() == waiting_.capacity()) waiting_.reserve(std::max<std::size_t>(16, 2 * waiting_.capacity()));
    if (waiting_.empty() || waiting_.back().output.file.folder.fd() != output.file.folder.fd()) ++folders_waiting_;
    waiting_.push_back({id, std::move(output)});
    return true;
  } catch (const std::bad_alloc&) {
    platform::remove_temporary(output.file);
    return false;
  }
}

std::vector<std::pair<std::size_t, outline_result>> commit_group::commit() {
  {
    std::lock_guard lock(mutex_);
    in_flight_.swap(waiting_);
    folders_committing_ = folders_waiting_;
    folders_waiting_ = 0;
  }
  std::vector<waiting>& group = in_flight_;
  // Until its rename, each temporary is removed on any way out, a lack of
  // memory below included.
  struct removed_at_exit {
    std::vector<waiting>& group;
    ~removed_at_exit() {
      for (waiting& w : group) platform::remove_temporary(w.output.file);
    }
  } cleanup{group};
  std::vector<std::pair<std::size_t, outline_result>> results;
  results.reserve(group.size());
  std::vector<std::string> targets;
  std::vector<std::string> temporaries;
  targets.reserve(group.size());
  temporaries.reserve(group.size());
  for (const waiting& w : group) {
    targets.push_back(w.output.file.target);
    // An output written in place was flushed as it was closed.
    if (!w.output.file.temporary.empty()) temporaries.push_back(w.output.file.temporary);
  }

  // The data first, then the names: a rename that reached the disk before
  // the data would leave an empty file after a power cut.
  const std::vector<int> flushed = platform::flush_written(temporaries);
  std::vector<std::string> renamed;
  std::vector<std::size_t> renamed_ids;
  std::size_t next_flushed = 0;
  for (std::size_t i = 0; i < group.size(); ++i) {
    const bool temporary = !group[i].output.file.temporary.empty();
    int error = temporary ? flushed[next_flushed++] : 0;
    outline_result failure{outline_outcome::conversion_failed, error};
    bool put = false;
    if (error == 0) {
      switch (put_in_place(group[i].output)) {
        case written_outputs::put_result::put: put = true; break;
        case written_outputs::put_result::failed: failure.error = platform::last_error(); break;
        case written_outputs::put_result::clash: failure = {outline_outcome::output_written_already}; break;
        case written_outputs::put_result::taken:
          failure = {outline_outcome::output_unopenable, platform::file_exists_error()};
          break;
      }
    }
    if (!put) {
      platform::remove_temporary(group[i].output.file);
      results.push_back({group[i].id, failure});
      continue;
    }
    group[i].output.file = {};  // renamed: its place on the list may be another's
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
  drop_in_flight();
  return results;
}

bool commit_group::crowded() {
  std::lock_guard lock(mutex_);
  return folders_waiting_ + folders_committing_ >= most_folders_;
}

}  // namespace qvxfer
