// The batch form, qvxfer [-q] [-j N] -d DIR INPUT...: many outlines converted into
// one folder by a pool of workers, reported one line each, in the order of
// the plan (batch_plan.hpp) however the work was spread, then a summary.
// No preview. An interrupt (Ctrl-C, SIGTERM, SIGHUP) stops the outlines
// in progress, which keep their old outputs, and begins no more.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace qvxfer {

// What the command line asks of this form.
struct batch_request {
  std::string output_dir;          // where the outputs go
  std::vector<std::string> names;  // the inputs: files and folders
  unsigned jobs = 0;               // how many outlines are converted at once (0: one for each core)
};

// Runs `request`. Returns the exit status: 0 when
// every outline converted, 1 otherwise; after an interrupt the process
// ends as the signal would have ended it, once the summary is printed.
[[nodiscard]] int run_batch(const batch_request& request);

// The stream (platform::console_fd or platform::error_fd) on which a
// refusal of a batch's command line (a -j that is no count, -d -) may be
// told: standard output unless it is one of the batch's files (an input,
// found below a folder named too, or an output there already), else
// standard error unless that is one too; none where both are. The inputs
// are planned (their folders walked, no file opened) only where one of the
// streams is a file.
[[nodiscard]] std::optional<int> batch_refusal_stream(const std::string& output_dir,
                                                      const std::vector<std::string>& names);

}  // namespace qvxfer
