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
  while (next < args.size() && !can_open(args[next])) {
    const std::string& arg = args[next];
    if (arg == "-q" || arg == "--quiet") {
      parsed.quiet = true;
      next += 1;
    } else if ((arg == "-d" || arg == "--output-dir") && next + 1 < args.size()) {
      parsed.output_dir = args[next + 1];
      next += 2;
    } else if (arg.starts_with(dir_prefix)) {
      parsed.output_dir = arg.substr(dir_prefix.size());
      next += 1;
    } else {
      break;
    }
  }
  parsed.names.assign(args.begin() + static_cast<std::ptrdiff_t>(next), args.end());
  return parsed;
}

}  // namespace qvxfer
