// The converter's view of its streams: a source of raw bytes, a sink of raw
// bytes, and the console preview, which is a sink of a type of its own so
// that it cannot be handed over where the output file belongs. Files, the
// console, memory and failing streams in tests all implement these.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace qvxfer {

// A source of raw bytes.
class byte_reader {
 public:
  virtual ~byte_reader() = default;

  // Reads at most buf_size (> 0) bytes into buf. Returns the number of bytes
  // read (> 0), 0 at the end of the input, or -1 when the read failed. The
  // caller decides what a failure means; the reader prints nothing.
  [[nodiscard]] virtual std::ptrdiff_t read(char* buf, std::size_t buf_size) = 0;

  // Whether a read returns without waiting for anyone, as from a regular
  // file or memory, and so may be made ahead of need, on another thread
  // (one read at a time). A terminal or pipe may wait for its writer
  // forever: such a reader answers false and is only read when the
  // converter needs more input.
  [[nodiscard]] virtual bool reads_promptly() const { return false; }

  // How many bytes the input holds, where that is known before it is read
  // (a regular file, memory); none otherwise. Only a hint, for planning:
  // the reads alone tell where the input ends.
  [[nodiscard]] virtual std::optional<std::uint64_t> size() const { return std::nullopt; }
};

// A sink for raw bytes.
class byte_writer {
 public:
  virtual ~byte_writer() = default;

  // Writes all of data. Returns false when any of it could not be written.
  [[nodiscard]] virtual bool write(std::string_view data) = 0;

  // Whether a write returns without waiting for anyone, as to a regular
  // file or memory, so that the output may be converted on two threads,
  // each writing its parts in turn. A pipe or terminal answers false.
  [[nodiscard]] virtual bool writes_promptly() const { return false; }

  // Releases the sink once nothing more will be written. Returns false when
  // the bytes written so far may not have reached their destination.
  [[nodiscard]] virtual bool close() { return true; }
};

// The console preview: a byte_writer named as such. Its failures are not
// the conversion's, and swapping it with the output does not compile.
class echo_sink {
 public:
  explicit echo_sink(byte_writer& writer) : writer_(writer) {}
  [[nodiscard]] byte_writer& writer() const { return writer_; }

 private:
  byte_writer& writer_;
};

}  // namespace qvxfer
