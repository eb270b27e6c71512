// The outline converter: turns a Quorvane outline (lines ending in CR,
// headings marked by leading spaces) into a VELDRAN structured import file
// (level-0 marker, ".HEAD n " prefixes, TAB markers, CR LF breaks) in one pass,
// echoing the converted text as a preview. It knows nothing of files or the
// console: it reads through a byte_reader and writes through byte_writers, so
// the tool and the tests can run it over files, memory or failing streams.
#pragma once

#include <cstddef>
#include <cstring>
#include <memory>
#include <string_view>

namespace qvxfer {

// A source of raw bytes.
class byte_reader {
 public:
  virtual ~byte_reader() = default;

  // Reads at most buf_size (> 0) bytes into buf. Returns the number of bytes
  // read (> 0), 0 at the end of the input, or -1 when the read failed. The
  // caller decides what a failure means; the reader prints nothing.
  virtual std::ptrdiff_t read(char* buf, std::size_t buf_size) = 0;
};

// A sink for raw bytes.
class byte_writer {
 public:
  virtual ~byte_writer() = default;

  // Writes all of data. Returns false when any of it could not be written.
  virtual bool write(std::string_view data) = 0;

  // Releases the sink once nothing more will be written. Returns false when
  // the bytes written so far may not have reached their destination.
  virtual bool close() { return true; }
};

// The converter's state for one input. One object converts one outline; a
// test may create as many as it likes in one process.
class outline_converter {
 public:
  static constexpr std::size_t default_block_size = 256 * 1024;

  // in: the outline; out: the import file; echo: the console preview.
  // block_size (> 0) sets the converter's three buffers: the input is read
  // in blocks of at most that many bytes, and every write to either output
  // but the last is a whole multiple of it. The streams must outlive the
  // converter.
  outline_converter(byte_reader& in, byte_writer& out, byte_writer& echo,
                    std::size_t block_size = default_block_size);

  // Converts the whole input into `out`, echoing to `echo`, and hands every
  // byte to `out` before returning (it does not close it). Returns 0 when the
  // input was converted to its end and every write succeeded, -1 when a read
  // or a write of `out` failed; the output then keeps what was written before.
  // Failures of `echo` are not errors: the echo stops and the conversion goes
  // on. Call it once per converter.
  int convert_outline();

  // Converts one input line. Returns 1 when the line ended at a CR (more input
  // may follow), 0 when the input has ended, -1 when a read or write failed.
  // convert_outline calls it; it is public so that tests can step through.
  int convert_line();

 private:
  // A buffered sink that hands its sink whole blocks: every write but the
  // last is a multiple of the block size, so a file is written at offsets
  // the page cache handles without partial pages. Bytes past the last whole
  // block wait in a spill area for the next write. After its first failed
  // write it stays failed and writes nothing more, so "nothing more is
  // written" holds once a write has failed.
  class block_writer {
   public:
    // Room past the block for bytes that wait; more than a line of the
    // branch-free path can add.
    static constexpr std::size_t spill_size = 512;

    block_writer(byte_writer& sink, std::size_t size);

    // Appends data, writing the whole blocks it completes. Returns false
    // when a write to the sink has failed, now or before.
    bool put(std::string_view data) {
      if (data.size() > room()) return put_large(data);
      append(data);
      return drain();
    }
    // Writes the whole blocks buffered, if any. Returns false when a write
    // has failed, now or before. Always leaves more than spill_size bytes
    // of room.
    bool drain() { return used() < size_ ? !failed_ : write_blocks(); }
    // Writes everything buffered. Returns false as drain does.
    bool flush();

    // Room for direct filling: at least room() bytes may be written at
    // next(), plus a slack of vector_size bytes that may be overwritten
    // freely; commit(n) then takes n of them as written, for drain() and
    // flush() to write.
    char* next() { return next_; }
    std::size_t room() const { return static_cast<std::size_t>(limit_ - next_); }
    void commit(std::size_t n) { next_ += n; }

   private:
    std::size_t used() const { return static_cast<std::size_t>(next_ - buffer_.get()); }
    void append(std::string_view data) {
      std::memcpy(next_, data.data(), data.size());
      next_ += data.size();
    }
    bool put_large(std::string_view data);
    bool write_blocks();

    byte_writer& sink_;
    std::size_t size_;
    std::unique_ptr<char[]> buffer_;
    char* next_;
    char* limit_;
    bool failed_ = false;
  };

  // The width of the line scan; every buffer has this much slack at its end.
  static constexpr std::size_t vector_size = 16;
  static constexpr int end_of_input = -1;
  static constexpr int read_failed = -2;

  int peek();
  int refill();
  bool skip_spaces(unsigned long long& level);
  int copy_rest_of_line();
  // Whether the break before a line (a heading or not) is marked by a TAB.
  bool marks_tab(bool heading) const;
  // Records that a line (a heading or not) has begun, for the TAB rule.
  void begin_line(bool heading);
  bool convert_line_in_buffer();
  int convert_line_across_blocks();
  bool write_heading_prefix(unsigned long long level);
  bool emit(std::string_view text);

  byte_reader& in_;
  block_writer out_;
  block_writer echo_;
  std::unique_ptr<char[]> in_buffer_;
  std::size_t in_size_;
  const char* in_next_ = nullptr;  // the current byte, unless equal to in_end_
  const char* in_end_ = nullptr;
  int in_state_ = 0;  // 0 while reading, else end_of_input or read_failed

  bool line_open_ = false;
  bool last_was_heading_ = true;
};

// Converts everything from `in` into `out`, echoing to `echo`, then closes
// `out` whatever happened. Returns 0 only when the conversion succeeded and
// the close did too, -1 otherwise. Prints nothing: the caller reports.
int convert_and_close(byte_reader& in, byte_writer& out, byte_writer& echo,
                      std::size_t block_size = outline_converter::default_block_size);

}  // namespace qvxfer
