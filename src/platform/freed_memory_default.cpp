// keep_freed_memory for a C library that cannot be told (musl, the BSDs'
// and macOS's): its allocator keeps its own policy.
#include "freed_memory.hpp"

namespace qvxfer::platform {

void keep_freed_memory(int) {}

}  // namespace qvxfer::platform
