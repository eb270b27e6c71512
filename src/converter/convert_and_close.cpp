// The choice of route for a whole conversion, and the close after it.
#include "convert_and_close.hpp"

#include <new>

#include "convert_in_parts.hpp"

namespace qvxfer {

int convert_and_close(byte_reader& in, byte_writer& out, echo_sink echo, unsigned threads, std::size_t block_size,
                      const kernel_paths& kernel) {
  int result;
  try {
    const conversion_plan plan = plan_conversion(in, out, threads, block_size);
    result = plan.in_parts
                 ? convert_in_parts(in, out, echo, block_size, kernel, plan.second_worker)
                 : outline_converter(in, out, echo, block_size, kernel, plan.read_ahead).convert_outline();
  } catch (const std::bad_alloc&) {
    // No memory for the converter's buffers: a failed conversion, which the
    // caller reports and cleans up after like any other.
    result = conversion_out_of_memory;
  }
  const bool closed = out.close();
  if (result == conversion_out_of_memory) return result;
  return result == 0 && closed ? 0 : -1;
}

}  // namespace qvxfer
