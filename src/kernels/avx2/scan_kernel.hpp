// Scan kernel for x86-64 processors with AVX2 (Intel Haswell, AMD Zen and
// later): a chunk is one 32-byte register; a match mask has one bit per
// byte (vpmovmskb). Not every x86-64 processor has AVX2, so the tool asks
// the processor at run time before it takes this kernel (supported()), and
// only the functions built for it carry AVX2 instructions: see
// conversion.cpp beside this file.
#pragma once

#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace qvxfer::scan {

struct avx2_kernel {
  static constexpr std::string_view name = "avx2";
  static constexpr std::size_t width = 32;
  static constexpr unsigned bits_per_byte = 1;
  // Whether the compiler already targets AVX2 (-march=x86-64-v3 or later).
#ifdef __AVX2__
  static constexpr bool native = true;
#else
  static constexpr bool native = false;
#endif

  // Whether this processor, and the system (which must save the 32-byte
  // registers), can run AVX2 code. Built for every x86-64 processor.
  static bool supported() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
  }

  struct chunk {
    __m256i bytes;
  };

  [[gnu::target("avx2")]] static chunk load(const char* from) {
    return {_mm256_loadu_si256(reinterpret_cast<const __m256i*>(from))};
  }

  [[gnu::target("avx2")]] static void store(chunk c, char* to) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(to), c.bytes);
  }

  [[gnu::target("avx2")]] static std::uint64_t match(chunk c, char byte) {
    return static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(c.bytes, _mm256_set1_epi8(byte))));
  }

  [[gnu::target("avx2")]] static std::uint64_t match_64(const char* from, char byte) {
    return match(load(from), byte) | match(load(from + 32), byte) << 32;
  }

  [[gnu::target("avx2")]] static void shuffle_8(const char* from, const std::uint8_t* indexes, char fill,
                                                char* to) {
    // Lanes 0 to 7 hold the eight bytes, lanes 8 to 15 the fill (pshufb).
    const __m128i bytes = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(from)),
                                             _mm_set1_epi8(fill));
    const __m128i order = _mm_loadu_si128(reinterpret_cast<const __m128i*>(indexes));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to), _mm_shuffle_epi8(bytes, order));
  }
};

}  // namespace qvxfer::scan
