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

written_outputs::put_result written_outputs::put_in_place(const putting& how,
                                                          const std::optional<platform::file_identity>& made) {
  // One lock over the look and the rename: two workers putting a.vel and
  // A.vel into one case-blind folder at once must not each see the name
  // free and then both rename.
  std::lock_guard lock(mutex_);
  bool put = false;
  if (how.put_new) {
    put = how.put_new();
    if (!put && !platform::name_taken(platform::last_error())) return put_result::failed;
  }
  if (!put) {
    const std::optional<platform::file_identity> there = how.at_target();
    if (there && written_.contains(*there)) return put_result::clash;
    // Where put_new could not say (no RENAME_NOREPLACE there), the look
    // stands in for it.
    if (there && how.put_new) return put_result::taken;
    if (!how.put()) return put_result::failed;
  }
  if (made) remember(*made);
  return put_result::put;
}

}  // namespace qvxfer
