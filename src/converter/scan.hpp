// The scanning primitives the conversion paths are built on, written once
// over any scan kernel (kernels/<name>/scan_kernel.hpp). A kernel is a type
// that meets scan_kernel:
//   name           what tests and benchmarks call it;
//   width          bytes in a chunk;
//   bits_per_byte  bits that one byte takes in a match mask;
//   native         whether the compiler's target has its instructions, so
//                  that every processor that runs the build runs it;
//   supported()    whether this processor can run it;
//   chunk          `width` bytes held at once;
//   load(p), store(c, p)
//                  read or write a chunk at any address, aligned or not;
//   match(c, b)    a mask in which the bits_per_byte bits of byte i (from
//                  bit i * bits_per_byte) are all set when byte i of c is b,
//                  and all clear otherwise; higher bits are clear;
//   match_64(p, b) bit i set when p[i] is b, for i below 64.
// A kernel with a byte shuffle may also have
//   shuffle_8(p, indexes, fill, to)
//                  store 16 bytes at `to`, byte j being p[indexes[j]] for
//                  an index below 8 and `fill` for the index 8;
// the paths then take runs of short lines eight bytes at a time.
// To add a kernel (AVX-512, say), add a folder with such a header and a
// conversion.cpp that builds the paths over it (inside a target region, as
// kernels/avx2 has, for instructions that not every processor of the target
// has), name it in src/CMakeLists.txt's list for its target, and give it
// its guarded line in converter/kernel_list.cpp's table. Nothing here
// changes, the paths' sizes follow its width, and the tests and checks
// take it from that list.
//
// Everything here is a template, so that a kernel's file can build it for
// that kernel's instruction set alone.
#pragma once

#include <bit>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace qvxfer::scan {

// The widest chunk the contract allows: a mask of at least one bit per byte
// must fit in 64 bits. Buffers sized for it serve every kernel.
inline constexpr std::size_t widest = 64;

template <class K>
concept scan_kernel = requires(const char* from, char* to, typename K::chunk c, char byte) {
  { K::name } -> std::convertible_to<std::string_view>;
  { K::native } -> std::convertible_to<bool>;
  { K::supported() } -> std::same_as<bool>;
  { K::load(from) } -> std::same_as<typename K::chunk>;
  K::store(c, to);
  { K::match(c, byte) } -> std::same_as<std::uint64_t>;
  { K::match_64(from, byte) } -> std::same_as<std::uint64_t>;
} && std::has_single_bit(K::width) && K::width >= 8 && K::width <= widest &&
    K::width * K::bits_per_byte <= 64 && 64 % K::width == 0;

template <class K>
concept shuffling_kernel = scan_kernel<K> && requires(const char* from, const std::uint8_t* indexes, char* to) {
  K::shuffle_8(from, indexes, char{}, to);
};

// The kernel's operations and the generic ones built on them.
template <scan_kernel K>
struct scanner : K {
  using typename K::chunk;

  // How many bytes at the start of the chunk a mask marks, one after another.
  static std::size_t leading(std::uint64_t mask) {
    constexpr unsigned mask_bits = K::width * K::bits_per_byte;
    // Where the mask leaves a bit free above it, that bit (clear in the
    // mask) ends every run, which spares the count its test for all ones.
    constexpr std::uint64_t end = mask_bits < 64 ? std::uint64_t{1} << (mask_bits % 64) : 0;
    if constexpr (end != 0) {
      return static_cast<unsigned>(std::countr_zero(~mask | end)) / K::bits_per_byte;
    } else {
      return static_cast<unsigned>(std::countr_one(mask)) / K::bits_per_byte;
    }
  }

  // The index of the first byte a mask marks; the mask must not be zero.
  static std::size_t first(std::uint64_t mask) {
    return static_cast<std::size_t>(std::countr_zero(mask)) / K::bits_per_byte;
  }

  static void store_both(chunk c, char* out, char* echo) {
    K::store(c, out);
    K::store(c, echo);
  }

  // The number of bytes equal to `byte` at the start of the `n` bytes at
  // `from`. It works a chunk at a time, so it may read up to width - 1
  // bytes past from + n.
  static std::size_t run_of(const char* from, std::size_t n, char byte) {
    for (std::size_t i = 0; i < n; i += K::width) {
      const std::size_t run = leading(K::match(K::load(from + i), byte));
      if (run < K::width) return i + run < n ? i + run : n;
    }
    return n;
  }

  // Copies bytes from `from` to both `out` and `echo` up to the first `stop`
  // byte or `n` bytes, whichever comes first, and returns how many come
  // before the stop byte (n when there is none). It works a chunk at a time,
  // so it may read up to width - 1 bytes past from + n and overwrite as many
  // past out + n and echo + n: the callers' buffers have that slack.
  static std::size_t copy_until(const char* from, std::size_t n, char stop, char* out, char* echo) {
    for (std::size_t i = 0; i < n; i += K::width) {
      const chunk c = K::load(from + i);
      store_both(c, out + i, echo + i);
      if (std::uint64_t hits = K::match(c, stop)) {
        const std::size_t at = i + first(hits);
        return at < n ? at : n;
      }
    }
    return n;
  }
};

}  // namespace qvxfer::scan
