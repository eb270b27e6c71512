// In-memory readers and writers for driving the converter in tests, the
// fuzzer and the benchmark: input handed over in chosen chunk sizes, output
// collected in a string or only counted, and streams that fail on demand.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "byte_stream.hpp"

namespace qvxfer::testing {

// How a memory_reader presents itself: as a pipe, which is read only on
// demand, or as a regular file, which the converter may read ahead.
enum class pace { on_demand, prompt };

// How a memory_reader's failed read shows: by its result, or by an
// exception, as a reader built on a library that throws might.
enum class failure { returns_error, throws };

// Hands out `data` in chunks whose sizes cycle through `chunks` (each > 0),
// so that lines, runs of spaces and runs of LFs can be split anywhere. After
// `fail_after` bytes (if set) the next read fails. Notes whether any read
// came from another thread than the one that made it.
class memory_reader final : public byte_reader {
 public:
  explicit memory_reader(std::string_view data, std::vector<std::size_t> chunks = {},
                         std::size_t fail_after = std::string_view::npos, pace how = pace::on_demand,
                         failure fails = failure::returns_error)
      : data_(data), chunks_(std::move(chunks)), fail_after_(fail_after), prompt_(how == pace::prompt), fails_(fails) {}

  [[nodiscard]] bool reads_promptly() const override { return prompt_; }
  [[nodiscard]] std::optional<std::uint64_t> size() const override { return data_.size(); }

  // Whether a read came from another thread; ask once the converter is gone.
  [[nodiscard]] bool read_elsewhere() const { return read_elsewhere_; }

  [[nodiscard]] std::ptrdiff_t read(char* buf, std::size_t buf_size) override {
    if (std::this_thread::get_id() != owner_) read_elsewhere_ = true;
    if (pos_ >= fail_after_) {
      if (fails_ == failure::throws) throw std::runtime_error("the medium failed");
      return -1;
    }
    std::size_t limit = std::min({buf_size, data_.size() - pos_, fail_after_ - pos_});
    if (!chunks_.empty()) limit = std::min(limit, chunks_[next_chunk_++ % chunks_.size()]);
    std::copy_n(data_.data() + pos_, limit, buf);
    pos_ += limit;
    return static_cast<std::ptrdiff_t>(limit);
  }

 private:
  std::string_view data_;
  std::vector<std::size_t> chunks_;
  std::size_t fail_after_;
  bool prompt_;
  failure fails_;
  std::thread::id owner_ = std::this_thread::get_id();
  bool read_elsewhere_ = false;
  std::size_t pos_ = 0;
  std::size_t next_chunk_ = 0;
};

// Collects everything written, and the size of each write. Write number
// `fail_at` (counting from 1; 0 for never) fails, by its result or by
// throwing, and so does every write after it; close fails if asked to.
class string_writer final : public byte_writer {
 public:
  explicit string_writer(std::size_t fail_at = 0, bool fail_close = false, failure fails = failure::returns_error)
      : fail_at_(fail_at), fail_close_(fail_close), fails_(fails) {}

  [[nodiscard]] bool write(std::string_view data) override {
    ++writes_;
    if (fail_at_ != 0 && writes_ >= fail_at_) {
      ++failed_writes_;
      if (fails_ == failure::throws) throw std::runtime_error("the disk failed");
      return false;
    }
    text += data;
    write_sizes.push_back(data.size());
    return true;
  }
  [[nodiscard]] bool close() override {
    ++closes_;
    return !fail_close_;
  }
  [[nodiscard]] bool writes_promptly() const override { return prompt; }

  bool prompt = false;  // presents itself as a regular file, not a pipe
  std::string text;
  std::vector<std::size_t> write_sizes;
  std::size_t writes() const { return writes_; }
  std::size_t failed_writes() const { return failed_writes_; }
  std::size_t closes() const { return closes_; }

 private:
  std::size_t fail_at_;
  bool fail_close_;
  failure fails_;
  std::size_t writes_ = 0;
  std::size_t failed_writes_ = 0;
  std::size_t closes_ = 0;
};

// Counts what is written and keeps none of it: a sink that costs nothing.
class counting_writer final : public byte_writer {
 public:
  [[nodiscard]] bool write(std::string_view data) override {
    bytes += data.size();
    return true;
  }

  std::size_t bytes = 0;
};

}  // namespace qvxfer::testing
