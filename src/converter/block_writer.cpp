// The block writer's slow paths: writing whole blocks and large appends.
#include "block_writer.hpp"

#include <algorithm>
#include <cassert>

#include "uninitialized_buffer.hpp"

namespace qvxfer {

block_writer::block_writer(byte_writer& sink, std::size_t block_size, std::size_t spill,
                           std::size_t slack)
    : sink_(sink),
      size_(block_size),
      buffer_(uninitialized_buffer(block_size + spill + slack)),
      next_(buffer_.get()),
      limit_(buffer_.get() + block_size + spill) {
  assert(block_size > 0 && "blocks of no bytes could never be written");
}

bool block_writer::put_large(std::string_view data) {
  while (!data.empty()) {
    std::size_t n = std::min(data.size(), room());
    append(data.substr(0, n));
    data.remove_prefix(n);
    if (!drain()) return false;
  }
  return true;
}

bool block_writer::write_blocks() {
  std::size_t whole = used() / size_ * size_;
  if (!failed_ && !sink_.write({buffer_.get(), whole})) failed_ = true;
  // After a failure the bytes are dropped all the same: nothing more will be
  // written, and the converter must still find room to go on reading.
  std::size_t rest = used() - whole;
  std::memmove(buffer_.get(), buffer_.get() + whole, rest);
  next_ = buffer_.get() + rest;
  return !failed_;
}

bool block_writer::flush() {
  std::size_t used_now = used();
  next_ = buffer_.get();
  if (failed_) return false;
  if (used_now != 0 && !sink_.write({buffer_.get(), used_now})) failed_ = true;
  return !failed_;
}

}  // namespace qvxfer
