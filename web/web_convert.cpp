// The converter's entry point for the web page: the page's worker hands it
// one chosen file as the input and takes the import file and the preview
// back, through the three functions of io_imports.js. Everything between
// is the converter library, as the tool runs it. The import file's CRC-32
// is summed on the way out, for the page's ZIP.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "convert_and_close.hpp"
#include "zip_crc32.hpp"

extern "C" {
// From io_imports.js. qvxfer_read_input reads at most `size` bytes of the
// file into buf: their count, 0 at its end, -1 when the file cannot be read.
// The two writes take `size` bytes at `data`: 1 when they were kept, 0 when
// the browser could not keep them.
std::ptrdiff_t qvxfer_read_input(char* buf, std::size_t size);
int qvxfer_write_output(const char* data, std::size_t size);
int qvxfer_write_preview(const char* data, std::size_t size);

// Converts the worker's current file: 0 when every byte was converted and
// kept, -1 when a read or a write failed. Called by the worker, once per file.
int qvxfer_convert_file();

// The most the module reads or writes at once: the worker sizes the
// buffers it hands the output over in by it.
std::size_t qvxfer_block_size();

// The CRC-32 of the import file that the last qvxfer_convert_file wrote.
std::uint32_t qvxfer_output_crc();
}

namespace {

// Each read of the file and each hand-over of the output costs a trip
// between WebAssembly, JavaScript and the browser's file machinery, which
// larger blocks make rarer.
constexpr std::size_t block_size = 4 * 1024 * 1024;

// The chosen file is read a slice at a time through the worker, each read
// waiting for the browser while Asyncify unwinds the converter. It keeps
// the reader's default answer to reads_promptly (no): with the output's,
// that answer keeps the conversion on one route, block after block, rather
// than in parts; and nothing could read ahead of the converter anyway, as
// the module has one thread (convert_and_close is given 1 below).
class page_input final : public qvxfer::byte_reader {
 public:
  std::ptrdiff_t read(char* buf, std::size_t buf_size) override { return qvxfer_read_input(buf, buf_size); }
};

class page_output final : public qvxfer::byte_writer {
 public:
  explicit page_output(int (*write)(const char*, std::size_t)) : write_(write) {}
  bool write(std::string_view data) override { return write_(data.data(), data.size()) == 1; }

 private:
  int (*write_)(const char*, std::size_t);
};

// A way out that sums what passes into `crc`.
class summed_output final : public qvxfer::byte_writer {
 public:
  summed_output(qvxfer::byte_writer& out, std::uint32_t& crc) : out_(out), crc_(crc) {}
  bool write(std::string_view data) override {
    crc_ = qvxfer::zip_crc32(crc_, data);
    return out_.write(data);
  }

 private:
  qvxfer::byte_writer& out_;
  std::uint32_t& crc_;
};

std::uint32_t output_crc = 0;

}  // namespace

std::size_t qvxfer_block_size() { return block_size; }

std::uint32_t qvxfer_output_crc() { return output_crc; }

int qvxfer_convert_file() {
  page_input in;
  page_output import_file(qvxfer_write_output);
  output_crc = 0;
  summed_output out(import_file, output_crc);
  page_output preview(qvxfer_write_preview);
  // The page's module has one thread; convert_and_close answers out of
  // memory itself, as a failed conversion.
  return qvxfer::convert_and_close(in, out, qvxfer::echo_sink(preview), 1, block_size);
}
