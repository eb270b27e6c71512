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

// The free descriptors that any batch's outlines at once may hold: where
// more are free, the limit binds none of them.
inline constexpr std::size_t descriptors_enough =
    std::size_t{most_outlines_at_once} * descriptors_per_outline + descriptors_for_flushes;

// How many output folders a batch's outputs waiting for their flush, and
// those being flushed, may hold open at once, with `free_descriptors` free
// and `workers` converting: what the workers and the flushes leave, less
// one for each worker but the first, which may each add a folder before
// the group is put in place; one at least (a group put in place as soon
// as it holds a folder). Where the limit binds nothing, it is no bound.
[[nodiscard]] inline std::size_t folders_held_room(std::size_t free_descriptors, unsigned workers) {
  const std::size_t taken = descriptors_for_flushes + std::size_t{workers} * (descriptors_per_outline + 1) - 1;
  return free_descriptors > taken ? free_descriptors - taken : 1;
}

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
  if (outlines <= 1) return {1, single_conversion_threads, std::nullopt};
  const auto wanted = static_cast<unsigned>(std::min<std::size_t>(asked, outlines));
  const std::size_t for_outlines = free_descriptors > descriptors_for_flushes ? free_descriptors - descriptors_for_flushes : 0;
  const auto room = static_cast<unsigned>(std::max<std::size_t>(for_outlines / descriptors_per_outline, 1));
  if (room >= wanted) return {wanted, 1, std::nullopt};
  return {room, 1, wanted};
}

}  // namespace qvxfer
