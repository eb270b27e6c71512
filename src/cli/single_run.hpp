// The two-name form, qvxfer [-q] INPUT OUTPUT: one outline, announced,
// converted with its preview and reported, as the tool has always run. "-"
// names standard input or standard output; when standard output carries
// the import file, the messages go to standard error and there is no
// preview.
#pragma once

#include "command_line.hpp"

namespace qvxfer {

// Runs `cmd` (no -d), whose names are the input and output (none: the
// help text). Returns the exit status.
[[nodiscard]] int run_single(const command& cmd);

}  // namespace qvxfer
