// What the command line asks for. Options exist only where they cannot
// take a file's place: an argument is one only when no file of that name
// could be opened (a file named "-q", "-d" or "--" is converted like any
// other).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "single_run.hpp"

namespace qvxfer {

struct command {
  bool quiet = false;                     // -q, --quiet: no preview
  std::optional<std::string> output_dir;  // -d DIR, --output-dir DIR, --output-dir=DIR: a batch
  unsigned jobs = 0;                      // -j N, --jobs N, --jobs=N: outlines at once (0: one a core)
  std::optional<std::string> bad_jobs;    // the value given to -j when it is no count of 1 or more (empty: none)
  // The folder after -d where it is spelt as an option (option_spelling)
  // and nothing has that name yet: refused, as the two-name form refuses
  // such an output (single_request::output_spelt_as_option).
  std::optional<std::string> option_word_folder;
  bool output_dir_is_standard_output = false;  // -d -: refused, "-" names no folder
  // The two-name form's second name is spelt as an option, and nothing has
  // that name yet.
  bool output_spelt_as_option = false;
  // --help (-h, and /? on Windows) or --version as the first argument,
  // where no file of that name can be opened: answered, whatever follows;
  // the names are then every argument.
  query asked = query::none;
  std::vector<std::string> names;  // the names after the options
};

// Whether `arg` is spelt as one of the tool's options (with or without a
// value joined by "="), as the help and the version options are, or is
// "--", or is a short option with more joined to it as other tools take
// them (-j4, -dout, -qd).
[[nodiscard]] bool option_spelling(std::string_view arg);

// The options at the front of `args` (the arguments after the program's
// name), then the names. "--" ends the options and is no name itself.
// "-d" as the last argument is no option: it names a file. A value of -j
// that is not a decimal count of 1 or more, or none ("-j" last), sets
// bad_jobs (the first such), and the run is refused; the reading goes on,
// so that the form (and where its messages go) is known. A count too large
// for an unsigned is its largest. An argument is probed as a file without
// waiting: a FIFO named as an option is a file, and is not opened.
[[nodiscard]] command parse_command(std::vector<std::string> args);

}  // namespace qvxfer
