// The converter's output buffering: a buffer that hands its sink whole
// blocks, with room past its end for the converter's fixed-size stores.
#pragma once

#include <cstddef>
#include <cstring>
#include <memory>
#include <string_view>

#include "byte_stream.hpp"

namespace qvxfer {

// A buffered sink that hands its sink whole blocks: every write but the
// last is a multiple of the block size, so a file is written at offsets the
// page cache handles without partial pages. Bytes past the last whole block
// wait in a spill area for the next write. After its first failed write it
// stays failed and writes nothing more, so "nothing more is written" holds
// once a write has failed.
class block_writer {
 public:
  // block_size (> 0): the unit of writes. spill: room past the block, so
  // that after drain() at least spill bytes may be added. slack: bytes past
  // room() that a caller filling the buffer directly may overwrite freely.
  block_writer(byte_writer& sink, std::size_t block_size, std::size_t spill, std::size_t slack);

  // Appends data, writing the whole blocks it completes. Returns false when
  // a write to the sink has failed, now or before.
  [[nodiscard]] bool put(std::string_view data) {
    if (data.size() > room()) return put_large(data);
    append(data);
    return drain();
  }
  // Writes the whole blocks buffered, if any. Returns false when a write
  // has failed, now or before. Leaves more than `spill` bytes of room.
  [[nodiscard]] bool drain() { return used() < size_ ? !failed_ : write_blocks(); }
  // Writes everything buffered. Returns false as drain does.
  [[nodiscard]] bool flush();

  // Direct filling: room() bytes, plus the slack, may be written at next();
  // commit(n) then takes n (at most room()) of them as written, for drain()
  // and flush() to write.
  [[nodiscard]] char* next() { return next_; }
  [[nodiscard]] std::size_t room() const { return static_cast<std::size_t>(limit_ - next_); }
  void commit(std::size_t n) { next_ += n; }

 private:
  [[nodiscard]] std::size_t used() const { return static_cast<std::size_t>(next_ - buffer_.get()); }
  void append(std::string_view data) {
    std::memcpy(next_, data.data(), data.size());
    next_ += data.size();
  }
  [[nodiscard]] bool put_large(std::string_view data);
  [[nodiscard]] bool write_blocks();

  byte_writer& sink_;
  std::size_t size_;
  std::unique_ptr<char[]> buffer_;
  char* next_;
  char* limit_;
  bool failed_ = false;
};

}  // namespace qvxfer
