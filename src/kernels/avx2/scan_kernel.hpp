// Scan kernel for x86-64 processors with AVX2 (Intel Haswell, AMD Zen and
// later): a chunk is one 32-byte register; a match mask has one bit per
// byte (vpmovmskb). The build takes it only when asked
// (QVXFER_SCAN_KERNEL=avx2) and then builds everything that includes it
// for AVX2, since not every x86-64 processor has it.
#pragma once

#include <immintrin.h>

#include <cstdint>

namespace qvxfer::scan::kernel {

inline constexpr std::size_t width = 32;
inline constexpr unsigned bits_per_byte = 1;

struct chunk {
  __m256i bytes;
};

inline chunk load(const char* from) {
  return {_mm256_loadu_si256(reinterpret_cast<const __m256i*>(from))};
}

inline void store(chunk c, char* to) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(to), c.bytes); }

inline std::uint64_t match(chunk c, char byte) {
  return static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(c.bytes, _mm256_set1_epi8(byte))));
}

inline std::uint64_t match_64(const char* from, char byte) {
  return match(load(from), byte) | match(load(from + 32), byte) << 32;
}

}  // namespace qvxfer::scan::kernel
