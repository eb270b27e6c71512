// The files a batch has written, by identity, so that no two of its
// outputs are put on one file: two names that a case-blind folder takes
// for one (a.vel and A.vel on FAT), two hard links, or a link onto
// another output. The plan refuses what it can see by the names; this
// catches the rest as the outputs are put in place, on any file system:
// the later output fails, and the earlier one is kept.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <set>

#include "platform.hpp"

namespace qvxfer {

class written_outputs {
 public:
  // Notes `id`, a file about to be written in place, as written. Returns
  // false, noting nothing, when this run has written it already.
  [[nodiscard]] bool claim(const platform::file_identity& id);

  // How an output is put in place: `put_new` renames it only where its
  // name holds no file (none where a file was there when it was examined),
  // `at_target` says which file the name holds, and `put` renames it over
  // whatever is there.
  struct putting {
    std::function<bool()> put_new;
    std::function<std::optional<platform::file_identity>()> at_target;
    std::function<bool()> put;
  };
  // What put_in_place did.
  enum class put_result {
    put,     // the output is in place
    failed,  // a rename failed: last_error() says why
    clash,   // the name holds a file the run has written: nothing renamed
    taken,   // a name that was free (put_new) holds a file now: nothing renamed
  };
  // Puts an output in place, with no other output of the run put in place
  // meanwhile: by put_new where it can serve (a free name cannot hold a
  // file the run has written), else, unless at_target is a file the run
  // has written, by put. A name that was free when examined and holds a
  // file by the rename is never renamed over, whatever at_target says of
  // it: a folder that folds case through FUSE (fusefat) gives each name a
  // number of its own, so a.vel, this run's, does not look like A.vel,
  // and a file another program made meanwhile is not the run's to
  // replace. Notes `made` (the file put there) as written.
  [[nodiscard]] put_result put_in_place(const putting& how, const std::optional<platform::file_identity>& made);

 private:
  // Adds `id` to the record, under the lock, as far as memory allows.
  void remember(const platform::file_identity& id);

  std::mutex mutex_;
  std::set<platform::file_identity> written_;
};

}  // namespace qvxfer
