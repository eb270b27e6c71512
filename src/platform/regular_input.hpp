// A regular input watched for change: the file's stamp (its size and
// modification time) as it was opened and as it is at the conversion's
// end, so that an input another program writes, cuts or grows while it is
// read is not reported as converted, as archivers refuse a file that
// changed while they read it.
#pragma once

#include <cstdint>
#include <optional>

namespace qvxfer::platform {

// What changes when a regular file is written, cut or grown: its size, and
// its modification time to the nanosecond (or to the file system's own
// step).
struct input_stamp {
  std::uint64_t size = 0;
  std::int64_t modified_seconds = 0;
  std::int64_t modified_nanoseconds = 0;
  friend bool operator==(const input_stamp&, const input_stamp&) = default;
};

// The stamp of the regular file open at `fd`; none when it cannot be had or
// the file is not a regular one.
[[nodiscard]] std::optional<input_stamp> stamp_of(int fd);

// The stamp in a POSIX `struct stat` of a regular file, for the callers
// that have one already.
template <class status>
[[nodiscard]] input_stamp stamp_from(const status& st) {
  return {static_cast<std::uint64_t>(st.st_size), static_cast<std::int64_t>(st.st_mtim.tv_sec),
          static_cast<std::int64_t>(st.st_mtim.tv_nsec)};
}

}  // namespace qvxfer::platform
