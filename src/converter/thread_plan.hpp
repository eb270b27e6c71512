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
};

// The most outlines a batch converts at once however many are asked for:
// each holds its buffers (about 1 MiB) and a thread, so that a count typed
// by mistake cannot take the machine's memory; more would not be faster.
inline constexpr unsigned most_outlines_at_once = 256;

// For `outlines` on `cores`, at most `jobs` at once (0: as many as the
// cores): how many outlines are converted at once, each by a worker of its
// own, and how many threads each conversion may use. Outlines side by side
// keep every core busy with no hand-over between threads, and a user who
// asks for fewer at once gets as many cores busy; a batch of one outline
// gives it a single conversion's budget, whatever `jobs` says.
[[nodiscard]] inline thread_share share_threads(unsigned cores, std::size_t outlines, unsigned jobs) {
  const unsigned at_once = jobs != 0 ? std::min(jobs, most_outlines_at_once) : std::max(cores, 1u);
  if (outlines <= 1) return {1, single_conversion_threads};
  return {static_cast<unsigned>(std::min<std::size_t>(at_once, outlines)), 1};
}

}  // namespace qvxfer
