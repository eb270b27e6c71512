// The two-thread conversion: the parts' schedule, shared under one mutex,
// and the worker that each thread runs. Where a part may end, and how the
// next one then begins, is the cut's (part_cut.hpp): each part begins in
// the state the line before it left, so every part's bytes go out as
// converted.
#include "parallel_convert.hpp"

#include <condition_variable>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#include <utility>

#include "outline_convert.hpp"
#include "part_cut.hpp"
#include "uninitialized_buffer.hpp"

namespace qvxfer {
namespace {

// The most of a line that is carried from one part to the next; a longer
// line ends the cutting: the part that meets it reads the rest itself.
constexpr std::size_t carry_limit(std::size_t block_size) { return block_size / 2; }
// How much of its block a part fills, carry included, leaving room for its
// output to grow a little within one block, so that it is usually written
// at once. Past the longest carry there is room to read at least a byte,
// for any block size.
constexpr std::size_t read_limit(std::size_t block_size) { return block_size - block_size / 4; }
static_assert(read_limit(1) > carry_limit(1) && read_limit(2) > carry_limit(2) && read_limit(4) > carry_limit(4));

// What the two workers share.
class schedule {
 public:
  schedule(byte_reader& in, byte_writer& out, byte_writer& echo, std::size_t block_size)
      : in_(in), out_(out), echo_(echo), carry_(uninitialized_buffer(carry_limit(block_size))) {}

  byte_reader& in_;
  byte_writer& out_;
  byte_writer& echo_;

  std::mutex mutex_;
  std::condition_variable changed_;
  // Reading: one part at a time, in order.
  bool reading_ = false;       // a worker has claimed the next part and not yet read it
  bool input_done_ = false;    // the last part has been read: nothing more to claim
  std::size_t claimed_ = 0;    // the parts claimed so far
  std::unique_ptr<char[]> carry_;  // the start of the next part's first line
  std::size_t carry_size_ = 0;
  // How the next part begins: after a line that counts as a heading or not.
  bool next_after_heading_ = false;
  // Writing: one part at a time, in order.
  std::size_t writing_ = 0;             // the part whose turn it is
  bool failed_ = false;                 // nothing more is written
  bool echo_failed_ = false;            // nothing more is echoed

  // Called once, by the worker that has read the first part that is not
  // the last (so on the caller's thread, before any other starts): a
  // second worker is worth its thread only then, so that a short input
  // costs none.
  std::function<void()> more_parts_;
  bool more_parts_told_ = false;

  // Ends the reading turn of the worker that holds it: `carry` bytes are
  // now in carry_ for the next part, which begins after a line that counts
  // as a heading or not, or, when `done`, no part follows.
  void end_reading(std::size_t carry, bool after_heading, bool done) {
    bool first_of_more;
    {
      std::lock_guard lock(mutex_);
      carry_size_ = carry;
      next_after_heading_ = after_heading;
      input_done_ = done;
      reading_ = false;
      first_of_more = !done && !std::exchange(more_parts_told_, true);
    }
    changed_.notify_all();
    if (first_of_more) more_parts_();
  }
};

// One part's input: the carried start of its first line and the next bytes
// of the input, up to the last CR where a part may end. The part ends there
// with 0; the part that meets the input's end ends with it (0 or -1), and
// one that meets a line too long to carry reads the rest of the input.
class part_source final : public byte_reader {
 public:
  explicit part_source(schedule& s) : s_(s) {}

  // Called by the worker that has claimed the next part; `first` when it
  // begins the outline.
  void start(bool first) {
    step_ = step::unread;
    first_ = first;
  }
  // After the part: whether it was the input's last. A part that did not
  // come to read (its conversion failed first) is, and nothing more is read.
  [[nodiscard]] bool finish() {
    if (step_ == step::unread) {
      s_.end_reading(0, false, true);
      step_ = step::read;
      last_ = true;
    }
    return last_;
  }
  [[nodiscard]] std::ptrdiff_t read(char* buf, std::size_t buf_size) override {
    switch (step_) {
      case step::unread: return read_part(buf, buf_size);
      case step::read: return end_;
      case step::rest: return s_.in_.read(buf, buf_size);
    }
    return -1;
  }
  // Read ahead, as ever, only through the whole rest of a prompt input.
  [[nodiscard]] bool reads_promptly() const override { return step_ == step::rest; }

 private:
  enum class step { unread, read, rest };

  std::ptrdiff_t read_part(char* buf, std::size_t buf_size) {
    std::size_t size;
    {
      std::lock_guard lock(s_.mutex_);
      size = s_.carry_size_;
    }
    // This worker holds the reading turn: the carry and the input are its.
    std::memcpy(buf, s_.carry_.get(), size);
    // Filled to its limit, or to the input's end, which then ends the part:
    // an input of one part never costs a second thread.
    const std::size_t limit = read_limit(buf_size);
    std::ptrdiff_t got = 1;
    while (size < limit) {
      try {
        got = s_.in_.read(buf + size, limit - size);
      } catch (...) {
        got = -1;
      }
      if (got <= 0) break;
      size += static_cast<std::size_t>(got);
    }
    const bool ended = got <= 0;
    const part_cut at = ended ? part_cut{} : find_part_cut({buf, size}, first_);
    // The bytes after the cut's CR, when there is a cut.
    const std::size_t carry = at.end != 0 ? size - at.next : 0;
    const bool carried = at.end != 0 && carry <= carry_limit(buf_size);
    last_ = !carried;
    std::size_t part = size;
    if (carried) {
      part = at.end;
      std::memcpy(s_.carry_.get(), buf + at.next, carry);
    }
    s_.end_reading(carried ? carry : 0, at.next_after_heading, !carried);
    step_ = !ended && !carried ? step::rest : step::read;
    end_ = ended ? got : 0;
    if (part == 0) return end_;
    return static_cast<std::ptrdiff_t>(part);
  }

  schedule& s_;
  step step_ = step::read;
  std::ptrdiff_t end_ = 0;
  bool first_ = false;
  bool last_ = false;
};

// One part's way to the output or the echo: waits for the part's turn, and
// after a failure writes nothing.
class part_gate final : public byte_writer {
 public:
  part_gate(schedule& s, bool echo) : s_(s), echo_(echo) {}

  void start(std::size_t part) { part_ = part; }
  [[nodiscard]] bool writes_promptly() const override { return true; }

  [[nodiscard]] bool write(std::string_view data) override {
    {
      std::unique_lock lock(s_.mutex_);
      s_.changed_.wait(lock, [this] { return s_.writing_ == part_ || s_.failed_; });
      if (s_.failed_ || (echo_ && s_.echo_failed_)) return false;
    }
    // Only this part's thread writes until it hands the turn on.
    const bool written = (echo_ ? s_.echo_ : s_.out_).write(data);
    if (!written) {
      std::lock_guard lock(s_.mutex_);
      (echo_ ? s_.echo_failed_ : s_.failed_) = true;
      s_.changed_.notify_all();
    }
    return written;
  }

 private:
  schedule& s_;
  const bool echo_;
  std::size_t part_ = 0;
};

class worker {
 public:
  worker(schedule& s, std::size_t block_size, const kernel_paths& kernel)
      : s_(s),
        source_(s),
        out_(s, false),
        echo_(s, true),
        converter_(source_, out_, echo_sink(echo_), block_size, kernel) {}

  // Takes part after part until the input is done or a failure has stopped
  // the conversion. A reader or writer that throws has failed, as one that
  // says so would have: the conversion stops, on whichever thread.
  void run() {
    try {
      take_parts();
    } catch (...) {
      {
        std::lock_guard lock(s_.mutex_);
        s_.failed_ = true;
      }
      s_.changed_.notify_all();
    }
  }

 private:
  void take_parts() {
    for (;;) {
      std::size_t part;
      outline_converter::part_start start;
      {
        std::unique_lock lock(s_.mutex_);
        s_.changed_.wait(lock, [this] { return !s_.reading_ || s_.input_done_ || s_.failed_; });
        if (s_.input_done_ || s_.failed_) return;
        s_.reading_ = true;
        part = s_.claimed_++;
        start = part == 0                 ? outline_converter::part_start::outline
                : s_.next_after_heading_ ? outline_converter::part_start::after_heading
                                          : outline_converter::part_start::after_text_line;
      }
      source_.start(part == 0);
      out_.start(part);
      echo_.start(part);
      int result = converter_.convert_part(start);
      const bool last = source_.finish();
      result = converter_.finish_part(result, last);
      hand_on(part, result);
    }
  }

  // Waits for the part's turn, which its writes may have taken already,
  // and gives the turn to the next part.
  void hand_on(std::size_t part, int result) {
    {
      std::unique_lock lock(s_.mutex_);
      s_.changed_.wait(lock, [&] { return s_.writing_ == part || s_.failed_; });
      if (result != 0) s_.failed_ = true;
      s_.writing_ = part + 1;
    }
    s_.changed_.notify_all();
  }

  schedule& s_;
  part_source source_;
  part_gate out_;
  part_gate echo_;
  outline_converter converter_;
};

}  // namespace

int convert_in_parts(byte_reader& in, byte_writer& out, echo_sink echo, std::size_t block_size,
                     const kernel_paths& kernel) {
  schedule s(in, out, echo.writer(), block_size);
  worker first(s, block_size, kernel);
  std::unique_ptr<worker> second;
  std::thread helper;
  s.more_parts_ = [&] {
    try {
      second = std::make_unique<worker>(s, block_size, kernel);
      helper = std::thread(&worker::run, second.get());
    } catch (const std::exception&) {
      // No memory for a second worker (std::bad_alloc) or no thread to be
      // had (std::system_error): the first takes every part.
    }
  };
  first.run();
  if (helper.joinable()) helper.join();
  return s.failed_ ? -1 : 0;
}

}  // namespace qvxfer
