// Scan kernel for x86-64: SSE2, which every x86-64 processor has. A chunk is
// one 16-byte register; a match mask has one bit per byte (movemask).
//
// Every kernel (see scan.hpp for the contract) defines the same names in
// qvxfer::scan::kernel; the build picks one kernel folder per target.
#pragma once

#include <emmintrin.h>

#include <cstdint>

namespace qvxfer::scan::kernel {

inline constexpr std::size_t width = 16;
inline constexpr unsigned bits_per_byte = 1;

struct chunk {
  __m128i bytes;
};

inline chunk load(const char* from) {
  return {_mm_loadu_si128(reinterpret_cast<const __m128i*>(from))};
}

inline void store(chunk c, char* to) { _mm_storeu_si128(reinterpret_cast<__m128i*>(to), c.bytes); }

inline std::uint64_t match(chunk c, char byte) {
  return static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(c.bytes, _mm_set1_epi8(byte))));
}

inline std::uint64_t match_64(const char* from, char byte) {
  std::uint64_t bits = 0;
  for (unsigned i = 0; i < 4; ++i) bits |= match(load(from + 16 * i), byte) << (16 * i);
  return bits;
}

}  // namespace qvxfer::scan::kernel
