// Scan kernel for aarch64: NEON (Advanced SIMD), which every aarch64
// processor has. A chunk is one 16-byte register. NEON has no movemask, so a
// chunk's match mask has four bits per byte, narrowed with one shift
// (shrn); a 64-byte mask is summed pairwise from weighted comparisons.
#pragma once

#include <arm_neon.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace qvxfer::scan {

struct neon_kernel {
  static constexpr std::string_view name = "neon";
  static constexpr std::size_t width = 16;
  static constexpr bool native = true;  // built only where the target has it
  static constexpr unsigned bits_per_byte = 4;

  static bool supported() { return true; }

  struct chunk {
    uint8x16_t bytes;
  };

  static chunk load(const char* from) { return {vld1q_u8(reinterpret_cast<const std::uint8_t*>(from))}; }

  static void store(chunk c, char* to) { vst1q_u8(reinterpret_cast<std::uint8_t*>(to), c.bytes); }

  static std::uint64_t match(chunk c, char byte) {
    const uint8x16_t hits = vceqq_u8(c.bytes, vdupq_n_u8(static_cast<std::uint8_t>(byte)));
    // Each 16-bit lane holds two bytes of 0x00 or 0xFF; shifting by four and
    // narrowing keeps a nibble of each.
    const uint8x8_t nibbles = vshrn_n_u16(vreinterpretq_u16_u8(hits), 4);
    return vget_lane_u64(vreinterpret_u64_u8(nibbles), 0);
  }

  static std::uint64_t match_64(const char* from, char byte) {
    const uint8x16_t wanted = vdupq_n_u8(static_cast<std::uint8_t>(byte));
    const uint8x16_t weights = {1, 2, 4, 8, 16, 32, 64, 128, 1, 2, 4, 8, 16, 32, 64, 128};
    uint8x16_t part[4];
    for (unsigned i = 0; i < 4; ++i) {
      part[i] = vandq_u8(vceqq_u8(load(from + 16 * i).bytes, wanted), weights);
    }
    // Three rounds of pairwise sums gather each group of eight bytes' bits
    // into one byte, in order.
    uint8x16_t sum = vpaddq_u8(vpaddq_u8(part[0], part[1]), vpaddq_u8(part[2], part[3]));
    sum = vpaddq_u8(sum, sum);
    return vgetq_lane_u64(vreinterpretq_u64_u8(sum), 0);
  }

  static void shuffle_8(const char* from, const std::uint8_t* indexes, char fill, char* to) {
    // Lanes 0 to 7 hold the eight bytes, lanes 8 to 15 the fill (tbl).
    const uint8x16_t bytes = vcombine_u8(vld1_u8(reinterpret_cast<const std::uint8_t*>(from)),
                                         vdup_n_u8(static_cast<std::uint8_t>(fill)));
    vst1q_u8(reinterpret_cast<std::uint8_t*>(to), vqtbl1q_u8(bytes, vld1q_u8(indexes)));
  }
};

}  // namespace qvxfer::scan
