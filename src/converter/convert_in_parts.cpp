// The two-thread conversion: the parts' two turns, owned by one class, and
// the worker that each thread runs. Where a part may end, and how the next
// one then begins, is the cut's (part_cut.hpp): each part begins in the
// state the line before it left, so every part's bytes go out as
// converted.
#include "convert_in_parts.hpp"

#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>

#include "buffer_sizes.hpp"
#include "line_rules.hpp"
#include "outline_convert.hpp"
#include "part_cut.hpp"
#include "uninitialized_buffer.hpp"

namespace qvxfer {
namespace {

using sizes::carry_limit;
using sizes::read_limit;

// The parts' two turns and all that they guard. Reading passes from part to
// part in order: the input, the carried start of the next part's first
// line and how that part begins. So does writing: the output and the echo.
// A failure stops both. The workers take and pass the turns only through
// these calls, and never hold the lock themselves.
class turns {
 public:
  turns(byte_reader& in, byte_writer& out, byte_writer& echo, std::size_t block_size)
      : in_(in), out_(out), echo_(echo), carry_(uninitialized_buffer(carry_limit(block_size))) {}

  struct claim {
    std::size_t part;
    rules::line_state start;
  };
  // Waits for the reading turn and takes it for the next part, which begins
  // as the cut before it says. None when no part is left or the
  // conversion has failed.
  [[nodiscard]] std::optional<claim> claim_part() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return !reading_ || input_done_ || failed_; });
    if (input_done_ || failed_) return std::nullopt;
    reading_ = true;
    return claim{claimed_++, next_start_};
  }

  // A part's input, as read_part gives it: `size` bytes in the buffer,
  // then `end` (0, or -1 after a failed read); `rest` when a line too long
  // to carry left the rest of the input to this part, `last` when no part
  // follows.
  struct part_input {
    std::size_t size;
    std::ptrdiff_t end;
    bool last;
    bool rest;
  };
  // For the part holding the reading turn (`first` when it begins the
  // outline): puts the carry and the next bytes of the input into buf,
  // filled to its limit or to the input's end, which then ends the part, so
  // that an input of one part is read in one go. Cuts the part at its last
  // cut, keeps what follows for the next part, and passes the turn on.
  [[nodiscard]] part_input read_part(char* buf, std::size_t buf_size, bool first) {
    // The turn is this part's: the carry and the input are not shared now.
    std::size_t size = carry_size_;
    std::memcpy(buf, carry_.get(), size);
    const std::size_t limit = read_limit(buf_size);
    std::ptrdiff_t got = 1;
    while (size < limit) {
      try {
        got = in_.read(buf + size, limit - size);
      } catch (...) {
        got = -1;
      }
      if (got <= 0) break;
      size += static_cast<std::size_t>(got);
    }
    const bool ended = got <= 0;
    const part_cut at = ended ? part_cut{} : find_part_cut({buf, size}, first);
    // The bytes after the cut's CR, when there is a cut.
    const std::size_t carry = at.end != 0 ? size - at.next : 0;
    const bool carried = at.end != 0 && carry <= carry_limit(buf_size);
    if (carried) std::memcpy(carry_.get(), buf + at.next, carry);
    end_reading(carried ? carry : 0, at.next_start, !carried);
    return {carried ? at.end : size, ended ? got : 0, !carried, !ended && !carried};
  }

  // Reads on for the part that was left the rest of the input, which no
  // other part reads.
  [[nodiscard]] std::ptrdiff_t read_rest(char* buf, std::size_t size) { return in_.read(buf, size); }

  // Passes the reading turn on from a part that did not come to read (its
  // conversion failed first): no part follows.
  void give_up_reading() { end_reading(0, {}, true); }

  // Writes to the output, or the echo, in `part`'s turn, waiting for it.
  // False once a write to that stream has failed (a failed output stops
  // the echo too), now or before.
  [[nodiscard]] bool write(std::size_t part, bool echo, std::string_view data) {
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return writing_ == part || failed_; });
      if (failed_ || (echo && echo_failed_)) return false;
    }
    // Only this part's thread writes until it passes the turn on.
    const bool written = (echo ? echo_ : out_).write(data);
    if (!written) {
      std::lock_guard lock(mutex_);
      (echo ? echo_failed_ : failed_) = true;
      changed_.notify_all();
    }
    return written;
  }

  // Waits for `part`'s turn, which its writes may have taken already, notes
  // a failed result, and passes the writing turn on.
  void pass_writing(std::size_t part, int result) {
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return writing_ == part || failed_; });
      if (result != 0) failed_ = true;
      writing_ = part + 1;
    }
    changed_.notify_all();
  }

  // Stops the conversion as after a failed write: nothing more is claimed,
  // written or echoed.
  void fail() {
    {
      std::lock_guard lock(mutex_);
      failed_ = true;
    }
    changed_.notify_all();
  }

  // Once every worker is done: whether the conversion failed.
  [[nodiscard]] bool failed() {
    std::lock_guard lock(mutex_);
    return failed_;
  }

 private:
  void end_reading(std::size_t carry, rules::line_state next_start, bool done) {
    {
      std::lock_guard lock(mutex_);
      carry_size_ = carry;
      next_start_ = next_start;
      input_done_ = done;
      reading_ = false;
    }
    changed_.notify_all();
  }

  byte_reader& in_;
  byte_writer& out_;
  byte_writer& echo_;

  std::mutex mutex_;
  std::condition_variable changed_;
  // Reading: one part at a time, in order.
  bool reading_ = false;             // a part holds the reading turn
  bool input_done_ = false;          // the last part has been read: nothing more to claim
  std::size_t claimed_ = 0;          // the parts claimed so far
  std::unique_ptr<char[]> carry_;    // the start of the next part's first line
  std::size_t carry_size_ = 0;
  rules::line_state next_start_;     // how the next part begins: the first as the outline
  // Writing: one part at a time, in order.
  std::size_t writing_ = 0;  // the part whose turn it is
  bool failed_ = false;      // nothing more is written
  bool echo_failed_ = false;  // nothing more is echoed
};

// One part's input, as its converter reads it: the part's bytes, then its
// end, and for a part left the rest of the input, the rest.
//
// Why the part is read from inside the converter's first read, and not
// before the conversion starts: the read puts the part straight into the
// converter's own input buffer, so that its bytes are copied once, by the
// system, and the converter's block size sets the part's. The reading turn
// is taken at the claim, so the first read is where it is passed on
// (unread -> read, or -> rest where a line too long to carry leaves this
// part the rest of the input, which only it then reads). A converter that
// fails before its first read (its marker could not be written) never comes
// to read: finish() then passes the turn on for it (give_up_reading), so
// that the other worker is not left waiting.
class part_source final : public byte_reader {
 public:
  explicit part_source(turns& t) : turns_(t) {}

  // Called for a part just claimed; `first` when it begins the outline.
  void start(bool first) {
    step_ = step::unread;
    first_ = first;
  }
  // After the part: whether it was the input's last. A part that did not
  // come to read (its conversion failed first) is, and nothing more is read.
  [[nodiscard]] bool finish() {
    if (step_ == step::unread) {
      turns_.give_up_reading();
      step_ = step::read;
      last_ = true;
    }
    return last_;
  }

  [[nodiscard]] std::ptrdiff_t read(char* buf, std::size_t buf_size) override {
    switch (step_) {
      case step::unread: {
        const turns::part_input got = turns_.read_part(buf, buf_size, first_);
        last_ = got.last;
        step_ = got.rest ? step::rest : step::read;
        end_ = got.end;
        return got.size != 0 ? static_cast<std::ptrdiff_t>(got.size) : end_;
      }
      case step::read: return end_;
      case step::rest: return turns_.read_rest(buf, buf_size);
    }
    return -1;
  }
 private:
  enum class step { unread, read, rest };

  turns& turns_;
  step step_ = step::read;
  std::ptrdiff_t end_ = 0;
  bool first_ = false;
  bool last_ = false;
};

// One part's way to the output or the echo, in the part's turn.
class part_gate final : public byte_writer {
 public:
  part_gate(turns& t, bool echo) : turns_(t), echo_(echo) {}

  void start(std::size_t part) { part_ = part; }
  [[nodiscard]] bool writes_promptly() const override { return true; }
  [[nodiscard]] bool write(std::string_view data) override { return turns_.write(part_, echo_, data); }

 private:
  turns& turns_;
  const bool echo_;
  std::size_t part_ = 0;
};

class worker {
 public:
  worker(turns& t, std::size_t block_size, const kernel_paths& kernel)
      : turns_(t),
        source_(t),
        out_(t, false),
        echo_(t, true),
        converter_(source_, out_, echo_sink(echo_), block_size, kernel) {}

  // Takes part after part until the input is done or a failure has stopped
  // the conversion. A reader or writer that throws has failed, as one that
  // says so would have: the conversion stops, on whichever thread.
  void run() {
    try {
      take_parts();
    } catch (...) {
      turns_.fail();
    }
  }

 private:
  void take_parts() {
    while (const std::optional<turns::claim> claimed = turns_.claim_part()) {
      source_.start(claimed->part == 0);
      out_.start(claimed->part);
      echo_.start(claimed->part);
      int result = converter_.convert_part(claimed->start);
      const bool last = source_.finish();
      result = converter_.finish_part(result, last);
      turns_.pass_writing(claimed->part, result);
    }
  }

  turns& turns_;
  part_source source_;
  part_gate out_;
  part_gate echo_;
  outline_converter converter_;
};

}  // namespace

int convert_in_parts(byte_reader& in, byte_writer& out, echo_sink echo, std::size_t block_size,
                     const kernel_paths& kernel, bool second_worker) {
  turns t(in, out, echo.writer(), block_size);
  worker first(t, block_size, kernel);
  std::unique_ptr<worker> second;
  std::thread helper;
  if (second_worker) {
    try {
      second = std::make_unique<worker>(t, block_size, kernel);
      helper = std::thread(&worker::run, second.get());
    } catch (const std::exception&) {
      // No memory for a second worker (std::bad_alloc) or no thread to be
      // had (std::system_error): the first takes every part.
    }
  }
  first.run();
  if (helper.joinable()) helper.join();
  return t.failed() ? -1 : 0;
}

}  // namespace qvxfer
