// Windows implementation of a regular input's stamp.
#include <windows.h>

#include <io.h>

#include "regular_input.hpp"

namespace qvxfer::platform {

std::optional<input_stamp> stamp_of(int fd) {
  const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  BY_HANDLE_FILE_INFORMATION info;
  if (handle == INVALID_HANDLE_VALUE || GetFileType(handle) != FILE_TYPE_DISK ||
      !GetFileInformationByHandle(handle, &info) || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return std::nullopt;
  }
  // The last write in ticks of 100 ns, told as seconds and nanoseconds.
  const std::int64_t ticks =
      static_cast<std::int64_t>((std::uint64_t{info.ftLastWriteTime.dwHighDateTime} << 32) |
                                info.ftLastWriteTime.dwLowDateTime);
  return input_stamp{(std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow, ticks / 10'000'000,
                     ticks % 10'000'000 * 100};
}

}  // namespace qvxfer::platform
