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
  // A group whose outputs, waiting and being put in place together, may
  // hold `most_folders_held` folders open (thread_plan's
  // folders_held_room), within the limit of open descriptors.
  explicit commit_group(std::size_t most_folders_held) : most_folders_held_(most_folders_held) {}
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
  // output_written_already, as file_writer::commit tells it). Called from
  // one thread at a time.
  [[nodiscard]] std::vector<std::pair<std::size_t, outline_result>> commit();

  // Whether the waiting outputs hold the folders of so many runs (each
  // run's folder held open until its outputs are renamed) that they should
  // be committed now rather than when the report reaches them: while the
  // report waits for a long outline, or a FIFO nobody writes to, the others
  // would otherwise hold a descriptor for each folder they went into. The
  // folders of a group being committed meanwhile count too, against the
  // room the constructor was given.
  [[nodiscard]] bool crowded();

 private:
  struct waiting {
    std::size_t id;
    closed_output output;
  };
  // The held folders that make a group crowded.
  static constexpr std::size_t most_folders_waiting = 8;

  std::mutex mutex_;
  std::vector<waiting> waiting_;
  std::size_t folders_waiting_ = 0;  // changes of held folder along waiting_
  std::size_t folders_committing_ = 0;  // those of the group commit() holds
  const std::size_t most_folders_held_;
};

}  // namespace qvxfer
