// Converting a whole input into an output and closing it: the one place
// that chooses the route, one converter (outline_convert.hpp) or the
// conversion in parts (convert_in_parts.hpp), and the threads each takes,
// as thread_plan.hpp plans them. Neither route knows of the other or of
// this choice.
#pragma once

#include <cstddef>

#include "byte_stream.hpp"
#include "kernel_paths.hpp"
#include "outline_convert.hpp"
#include "thread_plan.hpp"

namespace qvxfer {

// What convert_and_close returns when there was no memory for the
// conversion's buffers.
inline constexpr int conversion_out_of_memory = -2;

// Converts everything from `in` into `out`, echoing to `echo`, then closes
// `out` whatever happened. Returns 0 only when the conversion succeeded and
// the close did too, conversion_out_of_memory when there was no memory for
// it, -1 otherwise: no fault ends the process in place of a failed
// conversion. Prints nothing: the caller reports. When `in` reads promptly and `out` writes promptly, converts in
// parts, with the same result and bytes. threads (>= 1): the most threads
// the conversion may run on, the caller's own included. block_size (> 0)
// and kernel: as for outline_converter.
[[nodiscard]] int convert_and_close(byte_reader& in, byte_writer& out, echo_sink echo,
                                    unsigned threads = single_conversion_threads,
                                    std::size_t block_size = sizes::default_block,
                                    const kernel_paths& kernel = best_kernel());

}  // namespace qvxfer
