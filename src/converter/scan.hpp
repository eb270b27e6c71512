// The scanning primitives the converter is built on, written once over the
// scan kernel that the build chose for the target (kernels/<name>/
// scan_kernel.hpp). A kernel defines, in qvxfer::scan::kernel:
//   width          bytes in a chunk;
//   bits_per_byte  bits that one byte takes in a match mask;
//   chunk          `width` bytes held at once;
//   load(p), store(c, p)
//                  read or write a chunk at any address, aligned or not;
//   match(c, b)    a mask in which the bits_per_byte bits of byte i (from
//                  bit i * bits_per_byte) are all set when byte i of c is b,
//                  and all clear otherwise; higher bits are clear;
//   match_64(p, b) bit i set when p[i] is b, for i below 64.
// To add a kernel (AVX-512, say), add a folder with such a header and name it
// in src/CMakeLists.txt; nothing here changes, and the converter's buffer
// sizes follow its width.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

#include "scan_kernel.hpp"

namespace qvxfer::scan {

using kernel::chunk;
using kernel::load;
using kernel::match;
using kernel::match_64;
using kernel::store;
inline constexpr std::size_t width = kernel::width;

static_assert(std::has_single_bit(width) && width >= 8, "a chunk is a power of two of at least 8 bytes");
static_assert(width * kernel::bits_per_byte <= 64, "a chunk's mask fits in 64 bits");
static_assert(64 % width == 0, "match_64 covers whole chunks");

// How many bytes at the start of the chunk a mask marks, one after another.
inline std::size_t leading(std::uint64_t mask) {
  constexpr unsigned mask_bits = width * kernel::bits_per_byte;
  // Where the mask leaves a bit free above it, that bit (clear in the mask)
  // ends every run, which spares the count its test for all ones.
  constexpr std::uint64_t end = mask_bits < 64 ? std::uint64_t{1} << (mask_bits % 64) : 0;
  if constexpr (end != 0) {
    return static_cast<unsigned>(std::countr_zero(~mask | end)) / kernel::bits_per_byte;
  } else {
    return static_cast<unsigned>(std::countr_one(mask)) / kernel::bits_per_byte;
  }
}

// The index of the first byte a mask marks; the mask must not be zero.
inline std::size_t first(std::uint64_t mask) {
  return static_cast<std::size_t>(std::countr_zero(mask)) / kernel::bits_per_byte;
}

inline void store_both(chunk c, char* out, char* echo) {
  store(c, out);
  store(c, echo);
}

// Copies bytes from `from` to both `out` and `echo` up to the first `stop`
// byte or `n` bytes, whichever comes first, and returns how many come before
// the stop byte (n when there is none). It works a chunk at a time, so it
// may read up to width - 1 bytes past from + n and overwrite as many past
// out + n and echo + n: the callers' buffers have that slack.
inline std::size_t copy_until(const char* from, std::size_t n, char stop, char* out, char* echo) {
  for (std::size_t i = 0; i < n; i += width) {
    const chunk c = load(from + i);
    store_both(c, out + i, echo + i);
    if (std::uint64_t hits = kernel::match(c, stop)) {
      const std::size_t at = i + first(hits);
      return at < n ? at : n;
    }
  }
  return n;
}

}  // namespace qvxfer::scan
