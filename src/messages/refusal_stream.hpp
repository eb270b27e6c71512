// Where a refusal of the command line may be told. Such a refusal (a -j
// that is no count, three names) comes before any file is opened,
// so the checks that keep the preview and the messages out of the input
// and the outputs have not run yet: without this, `qvxfer -j x in.fil
// out.vel >> in.fil 2>&1` would append the refusal to the outline it
// protects.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace qvxfer::messages {

// The stream (platform::console_fd or platform::error_fd) a refusal meant
// for `preferred` may be written to: `preferred` itself unless it is one
// of the files `names` name, else standard error unless that is one too;
// none where both are, and the status alone tells the refusal. A file is
// matched by what it is, not by its name (a hard link or a symbolic link
// to it is the same file); "-" names the file standard input reads. For
// the two-name form, whose names are files; a batch, whose folders hold
// files too, has batch_refusal_stream (batch_run.hpp).
[[nodiscard]] std::optional<int> refusal_stream(int preferred, const std::vector<std::string>& names);

}  // namespace qvxfer::messages
