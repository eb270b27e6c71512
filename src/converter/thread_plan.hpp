// Every thread the tool starts is decided here, before the work it serves
// begins: how a batch shares the machine's cores between outlines, and
// how one conversion uses the threads it was given (a second worker in
// parts, or a helper that reads the input ahead). Nothing below this
// starts a thread on its own.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "buffer_sizes.hpp"
#include "byte_stream.hpp"

namespace qvxfer {

// How one conversion runs, decided from its streams and its thread budget.
struct conversion_plan {
  bool in_parts = false;       // a file into a file: the parts and their turns
  bool second_worker = false;  // in parts: a second thread takes every other part
  bool read_ahead = false;     // on one route: a helper thread reads the next block
};

// For a conversion that may use `threads` (>= 1) threads: in parts where
// `in` reads promptly and `out` writes promptly; else on one route. A
// second thread (a worker, or a reader ahead) only where the budget allows
// one and the input may be more than one part or block, so that a short
// input costs none.
[[nodiscard]] inline conversion_plan plan_conversion(const byte_reader& in, const byte_writer& out,
                                                     unsigned threads, std::size_t block_size) {
  conversion_plan plan;
  const std::optional<std::uint64_t> size = in.size();
  const bool spare_thread = threads >= 2;
  if (in.reads_promptly() && out.writes_promptly()) {
    plan.in_parts = true;
    plan.second_worker = spare_thread && (!size || *size > sizes::read_limit(block_size));
  } else {
    plan.read_ahead = spare_thread && in.reads_promptly() && (!size || *size > block_size);
  }
  return plan;
}

// The threads a single conversion (one outline, no batch) may use.
inline constexpr unsigned single_conversion_threads = 2;

// How a batch shares the machine between its outlines.
struct thread_share {
  unsigned workers = 1;
  unsigned threads_per_outline = 1;
  // The outlines at once that the cores or -j asked for, where the free
  // descriptors allowed fewer (workers): the batch says so.
  std::optional<unsigned> lowered_from;
  // The most folders that outputs waiting for their flush, or being put
  // in place, may hold open (one for each run of outputs in a folder)
  // before a worker puts them in place itself: the free descriptors that
  // the outlines at once leave, one at least, so that a report held up by
  // a long outline or a FIFO costs no other outline a "Too many open
  // files".
  std::size_t folders_waiting = 1;
};

// The most outlines a batch converts at once however many are asked for:
// each holds its buffers (about 1 MiB) and a thread, so that a count typed
// by mistake cannot take the machine's memory; more would not be faster.
inline constexpr unsigned most_outlines_at_once = 256;

// The descriptors an outline holds open while it converts: its input, its
// output (or the output's temporary file) and the output's folder, held
// so that no link swapped in meanwhile moves the rename.
inline constexpr std::size_t descriptors_per_outline = 3;

// The descriptors a batch keeps aside from its outlines: the one through
// which the outputs waiting for their flush are flushed, a file or a
// folder at a time.
inline constexpr std::size_t descriptors_for_flushes = 1;

// The folders that a batch's outputs waiting for their flush may hold
// open where the limit binds nothing: many, so that a group gathers the
// outputs of a whole tree while the report waits, and is put in place
// with one flush.
inline constexpr std::size_t descriptors_for_folders = 4096;

// The free descriptors that any batch's outlines at once may hold: where
// more are free, the limit binds none of them.
inline constexpr std::size_t descriptors_enough =
    std::size_t{most_outlines_at_once} * descriptors_per_outline + descriptors_for_flushes + descriptors_for_folders;

// For `outlines` on `cores`, at most `jobs` at once (0: as many as the
// cores), with `free_descriptors` that the process may still open: how
// many outlines are converted at once, each by a worker of its own, and
// how many threads each conversion may use. Outlines side by side keep
// every core busy with no hand-over between threads, and a user who asks
// for fewer at once gets as many cores busy; a batch of one outline gives
// it a single conversion's budget, whatever `jobs` says. No more are
// converted at once than the free descriptors can hold (one at least),
// so that a low limit (ulimit -n) costs no outline a "Too many open files"
// that fewer at once would have spared.
[[nodiscard]] inline thread_share share_threads(unsigned cores, std::size_t outlines, unsigned jobs,
                                                std::size_t free_descriptors = descriptors_enough) {
  const unsigned asked = jobs != 0 ? std::min(jobs, most_outlines_at_once) : std::max(cores, 1u);
  if (outlines <= 1) return {1, single_conversion_threads, std::nullopt, descriptors_enough};
  const auto wanted = static_cast<unsigned>(std::min<std::size_t>(asked, outlines));
  const std::size_t for_outlines = free_descriptors > descriptors_for_flushes ? free_descriptors - descriptors_for_flushes : 0;
  const auto room = static_cast<unsigned>(std::max<std::size_t>(for_outlines / descriptors_per_outline, 1));
  const unsigned workers = std::min(room, wanted);
  const std::size_t held = std::size_t{workers} * descriptors_per_outline;
  // A group is committed once its folders reach the bound, but each
  // worker may have added one more before it looked.
  const std::size_t spare = for_outlines > held + workers - 1 ? for_outlines - held - (workers - 1) : 0;
  const std::size_t folders = std::max<std::size_t>(spare, 1);
  return {workers, 1, room >= wanted ? std::nullopt : std::optional<unsigned>(wanted), folders};
}

}  // namespace qvxfer
