// A batch's progress on standard error, and only where standard error is a
// terminal: one line, outlines and bytes done out of the total, redrawn in
// place and cleared at the end, so that a log or a pipe gets none of it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace qvxfer {

class progress_line {
 public:
  // The totals of the batch. Draws nothing where standard error is not a
  // terminal.
  progress_line(std::size_t outlines, std::uint64_t bytes);
  progress_line(const progress_line&) = delete;
  progress_line& operator=(const progress_line&) = delete;
  ~progress_line() { clear(); }

  // Whether a line is drawn at all: standard error is a terminal.
  [[nodiscard]] static bool wanted();

  // How often the line is redrawn at most.
  static constexpr std::chrono::milliseconds interval{200};

  // Redraws the line with what is done, unless it was drawn less than
  // `interval` ago.
  void show(std::size_t outlines_done, std::uint64_t bytes_done);
  // Removes the line, so that what follows starts on a clean line.
  void clear();

 private:
  const bool shown_;
  const std::size_t outlines_;
  const std::uint64_t bytes_;
  std::size_t drawn_width_ = 0;
  std::chrono::steady_clock::time_point last_{};
};

}  // namespace qvxfer
