// The CRC-32 that a ZIP file records for each member (the polynomial
// 0xEDB88320, reflected, as in zlib), for the page's "Download all as ZIP":
// the page's converter sums each output block as it hands it over, in
// WebAssembly, where the sum runs several times as fast as in the worker's
// JavaScript.
#pragma once

#include <cstdint>
#include <string_view>

namespace qvxfer {

// The CRC-32 of the bytes summed into `crc` so far (0 for none), carried
// on over `bytes`.
std::uint32_t zip_crc32(std::uint32_t crc, std::string_view bytes);

}  // namespace qvxfer
