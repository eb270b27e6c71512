// Converting on two threads: an input that is read promptly (a regular
// file) into an output that is written promptly is cut into parts after
// CRs, and two converters take the parts in turn, each reading, converting
// and writing its own. Each thread's reads, conversion and writes then
// overlap the other's, and the converted bytes are written by the thread
// that made them, from its own cache.
#pragma once

#include <cstddef>

#include "byte_stream.hpp"
#include "kernel_paths.hpp"

namespace qvxfer {

// Converts everything from `in` (which reads promptly) into `out` (which
// writes promptly), echoing to `echo`, as outline_converter::convert_outline
// does, with the same result (0, or -1 when a read or a write of `out`
// failed) and, unless a write failed, the same bytes in `out` and `echo`.
// Parts are read in order and written in order, each in one thread's
// turn; a part's echo is written with it. With second_worker a second
// thread takes parts too (thread_plan.hpp decides); where none can be
// had, one thread takes every part. After a failed write `out` holds a
// start of the output and nothing more is written or echoed; after a
// failed echo nothing more is echoed. A reader or writer that throws fails
// the conversion as one that says so. Does not close `out`. block_size
// (> 0) and kernel: as for outline_converter, whose buffers each thread has.
[[nodiscard]] int convert_in_parts(byte_reader& in, byte_writer& out, echo_sink echo, std::size_t block_size,
                                   const kernel_paths& kernel, bool second_worker = true);

}  // namespace qvxfer
