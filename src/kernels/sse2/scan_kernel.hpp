// Scan kernel for x86-64: SSE2, which every x86-64 processor has. A chunk is
// one 16-byte register; a match mask has one bit per byte (movemask).
//
// Every kernel is a type in qvxfer::scan that meets the scan_kernel concept
// (scan.hpp); src/CMakeLists.txt lists the kernels each target builds.
#pragma once

#include <emmintrin.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace qvxfer::scan {

struct sse2_kernel {
  static constexpr std::string_view name = "sse2";
  static constexpr std::size_t width = 16;
  static constexpr bool native = true;  // built only where the target has it
  static constexpr unsigned bits_per_byte = 1;

  static bool supported() { return true; }

  struct chunk {
    __m128i bytes;
  };

  static chunk load(const char* from) { return {_mm_loadu_si128(reinterpret_cast<const __m128i*>(from))}; }

  static void store(chunk c, char* to) { _mm_storeu_si128(reinterpret_cast<__m128i*>(to), c.bytes); }

  static std::uint64_t match(chunk c, char byte) {
    return static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(c.bytes, _mm_set1_epi8(byte))));
  }

  static std::uint64_t match_64(const char* from, char byte) {
    std::uint64_t bits = 0;
    for (unsigned i = 0; i < 4; ++i) bits |= match(load(from + 16 * i), byte) << (16 * i);
    return bits;
  }
};

}  // namespace qvxfer::scan
