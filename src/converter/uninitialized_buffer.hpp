// The converter's buffers are filled before they are read, so they are
// allocated without being zeroed. std::make_unique_for_overwrite does the
// same, but not every standard library the converter is built with has it
// (the libc++ of Debian's emscripten, for the web page, lacks it).
#pragma once

#include <cstddef>
#include <memory>

namespace qvxfer {

// A buffer of `size` bytes of indeterminate value. Throws std::bad_alloc
// when there is no memory for it, as make_unique_for_overwrite would.
[[nodiscard]] inline std::unique_ptr<char[]> uninitialized_buffer(std::size_t size) {
  return std::unique_ptr<char[]>(new char[size]);
}

}  // namespace qvxfer
