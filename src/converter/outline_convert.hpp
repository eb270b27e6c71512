// The outline converter: turns a Quorvane outline (lines ending in CR,
// headings marked by leading spaces) into a VELDRAN structured import file
// (level-0 marker, ".HEAD n " prefixes, TAB markers, CR LF breaks) in one pass,
// echoing the converted text as a preview. It knows nothing of files or the
// console: it reads through a byte_reader and writes through a byte_writer
// and an echo_sink, so the tool and the tests can run it over files, memory
// or failing streams.
#pragma once

#include <cstddef>

#include "block_reader.hpp"
#include "block_writer.hpp"
#include "buffer_sizes.hpp"
#include "byte_stream.hpp"
#include "kernel_paths.hpp"
#include "line_rules.hpp"

namespace qvxfer {

// The converter's state for one input. One object converts one outline; a
// test may create as many as it likes in one process.
class outline_converter {
 public:
  // in: the outline; out: the import file; echo: the console preview.
  // block_size (> 0) sets the converter's buffers: the input is read in
  // blocks of at most that many bytes (with read_ahead, the next one ahead
  // of need on a helper thread, for an `in` that reads promptly, as
  // thread_plan.hpp decides), and every write to either
  // output is a whole multiple of it but the one that flushes an outline
  // or a part (finish_part). kernel: the conversion paths to use, built for
  // a kernel that this processor supports. The streams must outlive the
  // converter.
  outline_converter(byte_reader& in, byte_writer& out, echo_sink echo,
                    std::size_t block_size = sizes::default_block,
                    const kernel_paths& kernel = best_kernel(), bool read_ahead = false);

  // Converts the whole input into `out`, echoing to `echo`, and hands every
  // byte to `out` before returning (it does not close it). Returns 0 when the
  // input was converted to its end and every write succeeded, -1 when a read
  // or a write of `out` failed; the output then keeps what was written before.
  // Failures of `echo` are not errors: the echo stops and the conversion goes
  // on. Call it once per converter.
  [[nodiscard]] int convert_outline();

  // For an outline cut into parts at CRs, each converted by one of two
  // converters (convert_in_parts.hpp), each taking part after part from its
  // own `in`, which ends each part with 0 (or -1 after a failed read).
  // convert_part converts the part that `in` gives now, beginning in
  // `start`: rules::line_state() where the outline begins (the level-0
  // marker is then written first), else the state after the line before
  // the part, whose break is still to come (as the part's cut says,
  // part_cut.hpp). Returns 0 at its end, -1 when a read or a write failed.
  // finish_part(result, last) then hands `out` and `echo` every byte
  // buffered; with last, the part ends the outline, as in convert_outline.
  // Returns 0 or -1 as convert_outline does.
  [[nodiscard]] int convert_part(rules::line_state start);
  [[nodiscard]] int finish_part(int result, bool last);

 private:
  // The conversion paths, built once for each scan kernel
  // (conversion_paths.hpp), work on the state below.
  template <class Kernel>
  friend struct conversion_paths;

  enum class line_end { at_cr, at_end_of_input, failed };
  enum class input_state { reading, ended, failed };

  [[nodiscard]] input_state fill();
  [[nodiscard]] bool emit(std::string_view text);

  const kernel_paths& kernel_;
  block_reader in_;
  block_writer out_;
  block_writer echo_;
  const char* in_next_ = nullptr;  // the current byte, unless equal to in_end_
  const char* in_end_ = nullptr;
  rules::line_state lines_;
};

// The two steps every conversion path takes through the converter's state,
// inline, for the paths' inner loops.

// Makes the current byte available: `reading` means in_next_ points at it.
// The block reader keeps the end and a failure once met, so that a
// terminal or pipe is never read again after its end.
inline outline_converter::input_state outline_converter::fill() {
  if (in_next_ != in_end_) return input_state::reading;
  const std::ptrdiff_t got = in_.next();
  in_next_ = in_.data();
  in_end_ = in_next_ + (got > 0 ? got : 0);
  if (got > 0) return input_state::reading;
  return got == 0 ? input_state::ended : input_state::failed;
}

inline bool outline_converter::emit(std::string_view text) {
  // What could not be written is not echoed. The echo is only a preview:
  // its failure is not the conversion's.
  if (!out_.put(text)) return false;
  static_cast<void>(echo_.put(text));
  return true;
}

}  // namespace qvxfer
