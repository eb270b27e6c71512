// The same-file check's identities, from the two calls Windows offers.
#include "windows_file_id.hpp"

#include <windows.h>

#include <cstring>

namespace qvxfer::platform::windows {

std::optional<file_id> file_id_128(void* handle) {
  FILE_ID_INFO info;
  if (!GetFileInformationByHandleEx(handle, FileIdInfo, &info, sizeof info)) return std::nullopt;
  file_id result{info.VolumeSerialNumber, {}};
  // The copy's length comes from the result, so a size mismatch must stop the build.
  static_assert(sizeof info.FileId.Identifier == sizeof result.id);
  std::memcpy(result.id.data(), info.FileId.Identifier, sizeof result.id);
  return result;
}

std::optional<file_id> file_id_64(void* handle) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(handle, &info)) return std::nullopt;
  const unsigned long long index = (static_cast<unsigned long long>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  // The braces zero all 16 bytes: the copy fills only eight, and equality compares the rest too.
  file_id result{info.dwVolumeSerialNumber, {}};
  std::memcpy(result.id.data(), &index, sizeof index);
  return result;
}

bool same_file(void* a, void* b) {
  const auto a128 = file_id_128(a);
  const auto b128 = file_id_128(b);
  // With only one 128-bit ID, both handles are asked again, so that it is never compared with a
  // 64-bit index.
  if (a128 && b128) return *a128 == *b128;
  const auto a64 = file_id_64(a);
  const auto b64 = file_id_64(b);
  // A missing index also gives false, so false does not prove two different files.
  return a64 && b64 && *a64 == *b64;
}

}  // namespace qvxfer::platform::windows
