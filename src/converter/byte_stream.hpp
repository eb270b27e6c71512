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

// Bytes a reader handed over: `size` as read() returns it, the bytes at
// `data`, which is either the caller's buffer or memory the reader lends.
struct read_bytes {
  const char* data;
  std::ptrdiff_t size;
};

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

  // Reads as read() does, into buf, or lends the next bytes where the
  // reader holds them in memory (a mapped file), which spares a copy. Lent
  // bytes (data != buf) stay readable until the reader is released, and
  // so do at least `lent_slack` bytes after them, of any value: a
  // converter's chunk-wide loads may run that far past. A reader lends
  // only where those bytes follow, so the input's last bytes are always
  // read into buf; once it has read into buf, it lends no more, so that
  // bytes read are never followed by lent ones.
  [[nodiscard]] virtual read_bytes read_or_lend(char* buf, std::size_t buf_size) { return {buf, read(buf, buf_size)}; }

  // Takes back the last `count` bytes of the last lend (at most its size),
  // which the next read or lend gives again. Only after a lend.
  virtual void give_back(std::size_t count) { static_cast<void>(count); }

  // Whether read_or_lend may lend: then reading ahead on another thread
  // would only add a thread.
  [[nodiscard]] virtual bool lends() const { return false; }
};

// How far past lent bytes a reader keeps memory readable: a chunk of the
// widest scan kernel.
inline constexpr std::size_t lent_slack = 64;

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
