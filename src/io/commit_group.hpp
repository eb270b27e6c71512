// A batch's outputs put in place in groups, durably: the converted
// temporaries wait here, closed, until the report needs them, and are then
// made to reach the disk together (one flush of each file system, or for a
// few, of each file), renamed
// over their outputs, and the renames made to reach the disk (one flush of
// each folder), before any of their successes is told. A flush costs a
// wait for the disk however little it writes; one for each output made a
// batch on a real disk many times slower.
#pragma once

#include <cstddef>
#include <mutex>
#include <utility>
#include <vector>

#include "file_io.hpp"
#include "outline_job.hpp"
#include "platform.hpp"

namespace qvxfer {

class commit_group {
 public:
  // A group that is crowded once its outputs hold `folders` folders.
  explicit commit_group(std::size_t folders) : most_folders_(folders) {}
  commit_group(const commit_group&) = delete;
  commit_group& operator=(const commit_group&) = delete;
  // A temporary never put in place goes: its output keeps what it held.
  ~commit_group();

  // Adds the closed, complete `output` of the outline `id`, to be put
  // in place by the next commit(). Safe to call from several threads. The
  // temporary stays on the list that a signal sweeps until it is renamed.
  // Returns false, removing the temporary, when there was no memory to
  // hold it.
  [[nodiscard]] bool add(std::size_t id, closed_output output);

  // Puts every output added so far in place: flushes their file systems,
  // renames them, flushes their folders. Returns each one's id with its
  // outcome: converted, or conversion_failed with the reason (a temporary
  // whose flush or rename failed is removed, and its output keeps what it
  // held; one whose folder could not be flushed is in place, but is not
  // told as converted; one whose name holds a file the run has written is
  // output_written_already, and a new one whose name holds a file by then
  // output_unopenable, as file_writer::commit tells them). Called from
  // one thread at a time.
  // Should it run out of memory (std::bad_alloc), the temporaries it had
  // not renamed are removed, and the outlines it held stay in flight until
  // fail_in_flight.
  [[nodiscard]] std::vector<std::pair<std::size_t, outline_result>> commit();

  // After a commit that ran out of memory: calls note(id) for each outline
  // it held, which the caller tells as failed (its output may be in place,
  // but not known to be on the disk), and lets their folders go. Allocates
  // nothing.
  template <class Note>
  void fail_in_flight(Note note) {
    for (const waiting& w : in_flight_) note(w.id);
    drop_in_flight();
  }

  // Whether the waiting outputs, with those being put in place, hold the
  // folders of so many runs (each
  // run's folder held open until its outputs are renamed) that they should
  // be committed now rather than when the report reaches them: while the
  // report waits for a long outline, or a FIFO nobody writes to, the others
  // would otherwise hold a descriptor for each folder they went into.
  [[nodiscard]] bool crowded();

 private:
  struct waiting {
    std::size_t id;
    closed_output output;
  };
  // Lets the group being put in place go: its outputs, and their folders.
  void drop_in_flight();

  const std::size_t most_folders_;
  std::mutex mutex_;
  std::vector<waiting> waiting_;
  std::vector<waiting> in_flight_;      // the group being put in place, by one commit at a time
  std::size_t folders_waiting_ = 0;     // changes of held folder along waiting_
  std::size_t folders_committing_ = 0;  // those of in_flight_
};

}  // namespace qvxfer
