// Which file an open handle is, on Windows: the identity that the same-file
// check compares. Windows offers two: the 128-bit file ID with the 64-bit
// volume serial number (FileIdInfo), which ReFS needs, and the older 64-bit
// file index with the 32-bit serial, which is all some volumes provide.
#pragma once

#include <array>
#include <optional>

namespace qvxfer::platform::windows {

struct file_id {
  unsigned long long volume;
  std::array<unsigned char, 16> id;  // the 64-bit index, zero-extended, from the older call

  friend bool operator==(const file_id&, const file_id&) = default;
};

// The handle's 128-bit file ID, where the volume provides it.
[[nodiscard]] std::optional<file_id> file_id_128(void* handle);

// The handle's 64-bit file index: the fallback.
[[nodiscard]] std::optional<file_id> file_id_64(void* handle);

// Whether two handles are the same file: by the 128-bit IDs when both have
// one, else by the 64-bit indexes. False when neither can be learnt.
[[nodiscard]] bool same_file(void* a, void* b);

}  // namespace qvxfer::platform::windows
