// The block reader: reads on the converter's thread, or on a helper thread
// one block ahead.
#include "block_reader.hpp"

#include <cassert>
#include <cstring>
#include <exception>
#include <utility>

#include "uninitialized_buffer.hpp"

namespace qvxfer {

block_reader::block_reader(byte_reader& in, std::size_t block_size, std::size_t slack, bool read_ahead)
    : in_(in),
      block_size_(block_size),
      slack_(slack),
      current_(uninitialized_buffer(block_size + slack)) {
  assert(block_size > 0 && "a read of no bytes would look like the end of the input");
  if (read_ahead) start_helper();
}

block_reader::~block_reader() {
  if (!helper_.joinable()) return;
  {
    std::lock_guard lock(mutex_);
    quit_ = true;
  }
  changed_.notify_all();
  helper_.join();
}

std::ptrdiff_t block_reader::next() {
  if (last_ <= 0) return last_;
  // Once the helper runs, it reads every block: one is always asked for
  // until the end or a failure.
  std::ptrdiff_t got;
  if (helper_.joinable()) {
    if (!requested_) request_read(other_.get());
    got = wait_for_read();
    std::swap(current_, other_);
  } else {
    got = read_into(current_.get());
  }
  const std::size_t size = got > 0 ? static_cast<std::size_t>(got) : 0;
  std::memset(current_.get() + size, 0, slack_);
  if (got <= 0) {
    last_ = got;
    return got;
  }
  // The converter is done with the other buffer's block: it asks for the
  // next one only then.
  if (helper_.joinable()) request_read(other_.get());
  return got;
}

void block_reader::start_helper() {
  try {
    other_ = uninitialized_buffer(block_size_ + slack_);
    helper_ = std::thread(&block_reader::helper_loop, this);
  } catch (const std::exception&) {
    // No memory for the second buffer (std::bad_alloc) or no thread to be
    // had (std::system_error): every read stays on this thread.
    other_.reset();
  }
}

std::ptrdiff_t block_reader::read_into(char* target) {
  // A reader may throw; on the helper thread that would end the process,
  // and on this one it would escape the converter. Either way it is a read
  // that failed.
  try {
    return in_.read(target, block_size_);
  } catch (...) {
    return -1;
  }
}

void block_reader::request_read(char* target) {
  requested_ = true;
  {
    std::lock_guard lock(mutex_);
    target_ = target;
  }
  changed_.notify_all();
}

std::ptrdiff_t block_reader::wait_for_read() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return done_; });
  done_ = false;
  return got_;
}

void block_reader::helper_loop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return target_ != nullptr || quit_; });
    if (quit_) return;  // a read in flight was finished first
    char* target = std::exchange(target_, nullptr);
    lock.unlock();
    const std::ptrdiff_t got = read_into(target);
    lock.lock();
    got_ = got;
    done_ = true;
    changed_.notify_all();
  }
}

}  // namespace qvxfer
