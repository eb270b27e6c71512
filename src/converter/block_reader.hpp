// The converter's input buffering: blocks read from a byte_reader into a
// buffer with zeroed room past the data for the converter's chunk-wide
// loads. Where the caller decided so (thread_plan.hpp), each next block is
// read on a helper thread into a second buffer while the converter works
// on the current one: the system's copying then overlaps the conversion
// instead of adding to it.
#pragma once

#include <cassert>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <thread>

#include "byte_stream.hpp"

namespace qvxfer {

class block_reader {
 public:
  // block_size (> 0): the most a read asks for. slack: zero bytes kept past
  // each block's data. read_ahead: read every block on a helper thread,
  // started here, one block ahead of need (only for a reader that reads
  // promptly); where no thread or buffer can be had, every read stays on
  // the caller's thread.
  block_reader(byte_reader& in, std::size_t block_size, std::size_t slack, bool read_ahead = false);
  block_reader(const block_reader&) = delete;
  block_reader& operator=(const block_reader&) = delete;
  // Waits for a read in flight, which a prompt reader finishes soon.
  ~block_reader();

  // Reads the next block, as byte_reader::read does: returns its size
  // (> 0), 0 at the end of the input or -1 after a failed read (a reader
  // that throws has failed to read). Its bytes are
  // then at data(), followed by `slack` zero bytes (just the zero bytes for
  // 0 and -1), until the next call. After 0 or -1, the reader is not read
  // again and every later call returns the same.
  [[nodiscard]] std::ptrdiff_t next();
  [[nodiscard]] const char* data() const { return current_.get(); }

  // Lets next() read again after the input's end, for a reader that hands
  // out an input in parts, each ending with 0. After an end only without
  // reading ahead: a helper would have read past the first end. (Before
  // any end, as where every conversion begins, it changes nothing.)
  void restart() {
    assert(last_ > 0 || !helper_.joinable());
    last_ = 1;
  }

 private:
  void start_helper();
  [[nodiscard]] std::ptrdiff_t read_into(char* target);
  void request_read(char* target);
  [[nodiscard]] std::ptrdiff_t wait_for_read();
  void helper_loop();

  byte_reader& in_;
  const std::size_t block_size_;
  const std::size_t slack_;
  std::unique_ptr<char[]> current_;  // holds the block at data()
  // While the helper runs, the buffer it reads the next block into.
  std::unique_ptr<char[]> other_;
  bool requested_ = false;   // the helper has been asked for the next block
  std::ptrdiff_t last_ = 1;  // the last read's result, once it is 0 or -1

  // Shared with the helper thread, under mutex_.
  std::mutex mutex_;
  std::condition_variable changed_;
  char* target_ = nullptr;  // where the helper is to read, until it starts
  bool done_ = false;       // it has read, with result got_
  bool quit_ = false;
  std::ptrdiff_t got_ = 0;
  std::thread helper_;
};

}  // namespace qvxfer
