// The two-name form, qvxfer [-q] INPUT OUTPUT: one outline, announced,
// converted with its preview and reported, as the tool has always run. "-"
// names standard input or standard output; when standard output carries
// the import file, the messages go to standard error and there is no
// preview.
#pragma once

#include <string>
#include <vector>

namespace qvxfer {

// What the command line asks of this form.
struct single_request {
  bool quiet = false;              // no preview
  std::vector<std::string> names;  // the input and the output (none: the help text)
  // names[0] is the command line's first argument (no option and no "--"
  // before it): where it cannot be opened, --help and --version are
  // answered.
  bool first_argument = true;
};

// Runs `request`. Returns the exit status.
[[nodiscard]] int run_single(const single_request& request);

}  // namespace qvxfer
