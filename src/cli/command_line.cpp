// Reading the options at the front of the command line.
#include "command_line.hpp"

#include <string_view>

#include "file_io.hpp"

namespace qvxfer {

bool can_open(const std::string& name) {
  file_reader probe;
  return probe.open(name.c_str());
}

command parse_command(std::vector<std::string> args) {
  constexpr std::string_view dir_prefix = "--output-dir=";
  command parsed;
  std::size_t next = 0;
  // Only an argument spelt as an option is tried as a file: opening a FIFO
  // to see would take what its writer sends.
  while (next < args.size()) {
    const std::string& arg = args[next];
    const bool is_quiet = arg == "-q" || arg == "--quiet";
    const bool is_dir = (arg == "-d" || arg == "--output-dir") && next + 1 < args.size();
    const bool is_dir_joined = arg.starts_with(dir_prefix);
    if (!(is_quiet || is_dir || is_dir_joined) || can_open(arg)) break;
    if (is_quiet) {
      parsed.quiet = true;
      next += 1;
    } else if (is_dir) {
      parsed.output_dir = args[next + 1];
      next += 2;
    } else {
      parsed.output_dir = arg.substr(dir_prefix.size());
      next += 1;
    }
  }
  parsed.names.assign(args.begin() + static_cast<std::ptrdiff_t>(next), args.end());
  return parsed;
}

}  // namespace qvxfer
