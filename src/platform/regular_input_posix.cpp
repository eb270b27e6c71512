// POSIX implementation of a regular input's stamp.
#include <sys/stat.h>

#include "regular_input.hpp"

namespace qvxfer::platform {

std::optional<input_stamp> stamp_of(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return stamp_from(st);
}

}  // namespace qvxfer::platform
