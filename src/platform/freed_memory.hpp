// Whether the C library's allocator keeps the memory a program frees, or
// hands it back to the system: told once, as the process starts. Only some
// C libraries can be told (glibc's mallopt); CMake builds the file for the
// one at hand: freed_memory_mallopt.cpp where mallopt takes its thresholds,
// freed_memory_default.cpp elsewhere.
#pragma once

namespace qvxfer::platform {

// Asks the allocator to keep freed blocks of up to `bytes` (> 0) for the
// next allocations, rather than unmap them or trim its heap after each
// free. Where the C library has no such setting, does nothing: its own
// policy stands. Reports nothing; a setting refused changes only speed.
void keep_freed_memory(int bytes);

}  // namespace qvxfer::platform
