// What the command line asks for. Options exist only where they cannot
// take a file's place: an argument is one only when no file of that name
// could be opened (a file named "-q" or "-d" is converted like any other).
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace qvxfer {

struct command {
  bool quiet = false;                     // -q, --quiet: no preview
  std::optional<std::string> output_dir;  // -d DIR, --output-dir DIR, --output-dir=DIR: a batch
  std::vector<std::string> names;         // the names after the options
};

// The options at the front of `args` (the arguments after the program's
// name), then the names. "-d" as the last argument is no option: it names
// a file.
[[nodiscard]] command parse_command(std::vector<std::string> args);

// Whether `name` can be opened as an input file.
[[nodiscard]] bool can_open(const std::string& name);

}  // namespace qvxfer
