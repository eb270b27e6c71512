// The batch's record of the files it has written.
#include "written_outputs.hpp"

#include <new>

namespace qvxfer {

bool written_outputs::claim(const platform::file_identity& id) {
  std::lock_guard lock(mutex_);
  if (written_.contains(id)) return false;
  remember(id);
  return true;
}

void written_outputs::remember(const platform::file_identity& id) {
  try {
    written_.insert(id);
  } catch (const std::bad_alloc&) {
    // The output is written all the same; only a later clash onto it goes
    // unseen, as before this record was kept.
  }
}

bool written_outputs::put_in_place(const std::function<std::optional<platform::file_identity>()>& at_target,
                                   const std::optional<platform::file_identity>& made,
                                   const std::function<bool()>& put, bool& clash) {
  // One lock over the look and the rename: two workers putting a.vel and
  // A.vel into one case-blind folder at once must not each see the name
  // free and then both rename.
  std::lock_guard lock(mutex_);
  const std::optional<platform::file_identity> there = at_target();
  clash = there && written_.contains(*there);
  if (clash || !put()) return false;
  if (made) remember(*made);
  return true;
}

}  // namespace qvxfer
