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

bool written_outputs::put_in_place(const putting& how, const std::optional<platform::file_identity>& made,
                                   bool& clash) {
  // One lock over the look and the rename: two workers putting a.vel and
  // A.vel into one case-blind folder at once must not each see the name
  // free and then both rename.
  std::lock_guard lock(mutex_);
  clash = false;
  bool put = false;
  if (how.put_new) {
    put = how.put_new();
    if (!put && !platform::name_taken(platform::last_error())) return false;
  }
  if (!put) {
    const std::optional<platform::file_identity> there = how.at_target();
    clash = there && written_.contains(*there);
    if (clash || !how.put()) return false;
  }
  if (made) remember(*made);
  return true;
}

}  // namespace qvxfer
