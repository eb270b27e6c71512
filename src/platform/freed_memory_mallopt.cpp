// keep_freed_memory for a C library whose mallopt takes the mmap and trim
// thresholds (glibc, and those that copy its allocator's settings).
#include <malloc.h>

#include "freed_memory.hpp"

namespace qvxfer::platform {

void keep_freed_memory(int bytes) {
  // A block above the mmap threshold is unmapped when freed; free space at
  // the heap's top above the trim threshold is given back.
  mallopt(M_MMAP_THRESHOLD, bytes);
  mallopt(M_TRIM_THRESHOLD, bytes);
}

}  // namespace qvxfer::platform
