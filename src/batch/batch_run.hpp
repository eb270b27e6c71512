// The batch form, qvxfer [-q] [-j N] -d DIR INPUT...: many outlines converted into
// one folder by a pool of workers, reported one line each, in the order of
// the plan (batch_plan.hpp) however the work was spread, then a summary.
// No preview. An interrupt (Ctrl-C, SIGTERM, SIGHUP) stops the outlines
// in progress, which keep their old outputs, and begins no more.
#pragma once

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

}  // namespace qvxfer
