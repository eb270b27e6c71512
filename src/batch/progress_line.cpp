// Drawing the progress line with carriage returns: a terminal moves back
// to the line's start, and the line is overwritten, then blanked.
#include "progress_line.hpp"

#include <algorithm>
#include <string>

#include "messages.hpp"
#include "platform.hpp"

namespace qvxfer {

namespace {

void draw(const std::string& text) {
  static_cast<void>(platform::write_all(platform::error_fd, text.data(), text.size()));
}

}  // namespace

bool progress_line::wanted() { return platform::is_terminal(platform::error_fd); }

progress_line::progress_line(std::size_t outlines, std::uint64_t bytes)
    : shown_(wanted()), outlines_(outlines), bytes_(bytes) {}

void progress_line::show(std::size_t outlines_done, std::uint64_t bytes_done) {
  if (!shown_) return;
  const auto now = std::chrono::steady_clock::now();
  if (drawn_width_ != 0 && now - last_ < interval) return;
  last_ = now;
  // A file may have grown since it was planned: the total is at least what was read.
  std::string text = "\r";
  text += messages::progress(outlines_done, outlines_, bytes_done, std::max(bytes_done, bytes_));
  const std::size_t width = text.size() - 1;
  if (width < drawn_width_) text.append(drawn_width_ - width, ' ');
  draw(text);
  drawn_width_ = std::max(width, drawn_width_);
}

void progress_line::clear() {
  if (!shown_ || drawn_width_ == 0) return;
  std::string blank(drawn_width_ + 2, ' ');
  blank.front() = blank.back() = '\r';
  draw(blank);
  drawn_width_ = 0;
}

}  // namespace qvxfer
