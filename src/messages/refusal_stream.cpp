// The choice of a stream for a refusal told before any file is opened:
// each file named is looked at (a stat, no open, so that a FIFO among
// them cannot hold the refusal up) and compared with the stream.
#include "refusal_stream.hpp"

#include <algorithm>

#include "outline_job.hpp"
#include "platform.hpp"

namespace qvxfer::messages {

namespace {

// Whether `stream` is the file of one of `names`; "-" names the file
// standard input reads (`qvxfer - out.vel x < in.fil >> in.fil`).
bool stream_is_named(int stream, const std::vector<std::string>& names) {
  const auto identity = platform::console_identity(stream);
  if (!identity) return false;
  return std::any_of(names.begin(), names.end(), [&](const std::string& name) {
    return names_standard_stream(name) ? platform::console_identity(platform::input_fd) == identity
                                       : platform::examine_path(name).identity == identity;
  });
}

}  // namespace

std::optional<int> refusal_stream(int preferred, const std::vector<std::string>& names) {
  if (!stream_is_named(preferred, names)) return preferred;
  if (preferred != platform::error_fd && !stream_is_named(platform::error_fd, names)) return platform::error_fd;
  return std::nullopt;
}

}  // namespace qvxfer::messages
