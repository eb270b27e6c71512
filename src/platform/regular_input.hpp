// A regular input read in place and watched for change: a read-only
// mapping of the file, bounded by the size it had when it was opened, so
// that the converter reads its bytes without a copy into a buffer; and the
// file's stamp (size and modification time), so that an input another
// program changes while it is read is not reported as converted.
//
// A file cut short under its mapping would end the process with SIGBUS
// when a page past its new end is touched. The fault is caught here
// instead: the pages from there to the mapping's end read as zeros from
// then on, the mapping says it was cut short, and the caller fails the
// outline as for a changed input. The catch takes only faults inside a
// live mapping; any other SIGBUS ends the process as it would have.
#pragma once

#include <cstddef>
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

// A mapping of an input, made by map_input; empty (data null) where none
// was made.
struct input_mapping {
  const char* data = nullptr;
  std::uint64_t size = 0;
  void* watch = nullptr;  // the platform's record of it, for the fault catch
};

// Maps the first `size` bytes of the regular file open at `fd`, read-only,
// to be read from start to end. Empty where a mapping cannot be had, or
// where the platform reads its files as fast without one (Windows): the
// caller then reads the file instead. The bytes of the last page past
// `size` read as zeros.
[[nodiscard]] input_mapping map_input(int fd, std::uint64_t size);

// Lets the system take back the memory of the mapping's bytes in [from,
// to), rounded inwards to whole pages, which the caller has finished
// with; they read as before if touched again. Keeps the process's memory
// flat however large the input.
void release_mapped(const input_mapping& mapping, std::uint64_t from, std::uint64_t to);

// Maps in the pages of [from, to) at once, where the system can, so that
// reading them takes no fault for each few pages.
void prefetch_mapped(const input_mapping& mapping, std::uint64_t from, std::uint64_t to);

// Whether the file was cut short under the mapping since it was made, so
// that some of its bytes read as zeros.
[[nodiscard]] bool mapping_cut_short(const input_mapping& mapping);

// Unmaps it and empties `mapping`; nothing for an empty one.
void unmap_input(input_mapping& mapping);

}  // namespace qvxfer::platform
