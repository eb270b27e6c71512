// The two-name form, qvxfer [-q] INPUT OUTPUT: one outline, announced,
// converted with its preview and reported, as the tool has always run. "-"
// names standard input or standard output; when standard output carries
// the import file, the messages go to standard error and there is no
// preview.
#pragma once

#include <string>
#include <vector>

namespace qvxfer {

// What a first argument that is no file's name asks instead of a
// conversion.
enum class query { none, help, version };

// What the command line asks of this form.
struct single_request {
  bool quiet = false;              // no preview
  std::vector<std::string> names;  // the input and the output (none: the help text)
  // --help or --version, answered instead of a conversion (into standard
  // error where messages_on_standard_error says so).
  query asked = query::none;
  // The output's name is spelt as one of the tool's options and names
  // nothing yet (`qvxfer notes.fil -q`, options put last): refused once the
  // input is open, before anything is written, so that no slip makes a
  // file that a later slip (`qvxfer -q notes.fil`) converts over an
  // outline.
  bool output_spelt_as_option = false;
};

// Whether this form sends its messages for `names` to standard error: a
// name after the first is "-", standard output, which then carries the
// import file and nothing else. With three names or more, which are
// refused, "-" in any place but the first may be the output meant (an
// option mistyped, `qvxfer --quite in.fil -`), and is taken so.
[[nodiscard]] bool messages_on_standard_error(const std::vector<std::string>& names);

// Runs `request`. Returns the exit status.
[[nodiscard]] int run_single(const single_request& request);

}  // namespace qvxfer
