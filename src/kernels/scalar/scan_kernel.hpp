// Portable scan kernel: plain C++ on 64-bit words (SIMD within a register),
// for any other processor (s390x, for one), and forceable on every target to
// test the generic code without vector instructions. A chunk is eight bytes
// in one word, byte i in bits 8i to 8i+7 whatever the machine's byte order;
// a match mask has eight bits per byte.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace qvxfer::scan {

struct scalar_kernel {
  static constexpr std::string_view name = "scalar";
  static constexpr std::size_t width = 8;
  static constexpr bool native = true;  // portable C++: every processor runs it
  static constexpr unsigned bits_per_byte = 8;

  static bool supported() { return true; }

  struct chunk {
    std::uint64_t bytes;
  };

  static chunk load(const char* from) {
    std::uint64_t word;
    std::memcpy(&word, from, sizeof word);
    return {little_endian(word)};
  }

  static void store(chunk c, char* to) {
    const std::uint64_t word = little_endian(c.bytes);
    std::memcpy(to, &word, sizeof word);
  }

  static std::uint64_t match(chunk c, char byte) {
    const std::uint64_t highs = zero_bytes(c.bytes ^ (ones * static_cast<std::uint8_t>(byte)));
    return (highs >> 7) * 0xff;
  }

  static std::uint64_t match_64(const char* from, char byte) {
    std::uint64_t bits = 0;
    for (unsigned i = 0; i < 8; ++i) {
      // One bit per byte: the multiply gathers bit 0 of each byte into the
      // top byte, byte i's at bit 56 + i.
      const std::uint64_t lows = match(load(from + 8 * i), byte) & ones;
      bits |= ((lows * 0x0102040810204080) >> 56) << (8 * i);
    }
    return bits;
  }

 private:
  static constexpr std::uint64_t ones = 0x0101010101010101;
  static constexpr std::uint64_t low7 = 0x7f7f7f7f7f7f7f7f;

  // Byte i of the word is byte i in memory, on either byte order.
  static std::uint64_t little_endian(std::uint64_t word) {
    if constexpr (std::endian::native == std::endian::big) return __builtin_bswap64(word);
    return word;
  }

  // 0x80 in each byte of `word` that is zero, exactly: no carry crosses a
  // byte, unlike the shorter (x - ones) & ~x test, which marks bytes above a
  // zero.
  static std::uint64_t zero_bytes(std::uint64_t word) { return ~(((word & low7) + low7) | word | low7); }
};

}  // namespace qvxfer::scan
