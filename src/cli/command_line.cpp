// Reading the options at the front of the command line.
#include "command_line.hpp"

#include <limits>
#include <string_view>
#include <utility>

#include "file_io.hpp"
#include "outline_job.hpp"
#include "platform.hpp"

namespace qvxfer {

namespace {

// Whether `name` can be opened as an input file, learnt without waiting:
// only a regular file is opened to see. Anything else but a folder found
// there (a FIFO, a device, a socket) is taken as a file unopened, since
// opening a FIFO waits for a writer and takes what it sends.
bool can_open(const std::string& name) {
  switch (platform::examine_path(name).kind) {
    case platform::path_kind::missing:
    case platform::path_kind::folder: return false;
    case platform::path_kind::other: return true;
    case platform::path_kind::file: break;
  }
  file_reader probe;
  return probe.open(name.c_str());
}

enum class option_kind { end, quiet, output_dir, jobs };

// An option as spelt at one place of the command line.
struct spelt_option {
  option_kind kind;
  std::string value;          // output_dir, jobs: what was given for it
  std::size_t arguments = 1;  // 2 where the value is the next argument
};

// What args[at] is spelt as, if it is an option at all.
std::optional<spelt_option> spelt_at(const std::vector<std::string>& args, std::size_t at) {
  struct valued {
    std::string_view short_name;
    std::string_view long_name;
    option_kind kind;
  };
  static constexpr valued with_values[] = {{"-d", "--output-dir", option_kind::output_dir},
                                           {"-j", "--jobs", option_kind::jobs}};
  const std::string& arg = args[at];
  if (arg == "--") return spelt_option{option_kind::end, {}};
  if (arg == "-q" || arg == "--quiet") return spelt_option{option_kind::quiet, {}};
  for (const valued& option : with_values) {
    if (arg == option.short_name || arg == option.long_name) {
      if (at + 1 < args.size()) return spelt_option{option.kind, args[at + 1], 2};
      // -j with nothing after it (a script's empty variable) is a -j given
      // no count, refused as such; -d so is a name, as it always was, and
      // fails as an input that cannot be opened.
      if (option.kind == option_kind::jobs) return spelt_option{option.kind, {}};
    }
    if (arg.size() > option.long_name.size() && arg.starts_with(option.long_name) &&
        arg[option.long_name.size()] == '=') {
      return spelt_option{option.kind, arg.substr(option.long_name.size() + 1)};
    }
  }
  return std::nullopt;
}

// A count of 1 or more in decimal digits alone: no sign, no space, nothing
// after. A count past what an unsigned holds is its largest, which is more
// than any run takes: no count is too large.
std::optional<unsigned> count_of(std::string_view text) {
  constexpr unsigned largest = std::numeric_limits<unsigned>::max();
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  unsigned count = 0;
  for (const char digit : text) {
    const auto value = static_cast<unsigned>(digit - '0');
    count = count > (largest - value) / 10 ? largest : count * 10 + value;
  }
  if (count == 0) return std::nullopt;
  return count;
}

// Whether `name` names nothing yet: an output of that name would be made.
bool names_nothing(const std::string& name) { return platform::examine_path(name).kind == platform::path_kind::missing; }

}  // namespace

bool option_spelling(std::string_view arg) {
  const std::vector<std::string> spelt = {std::string(arg), "value"};
  if (spelt_at(spelt, 0).has_value() || platform::is_help_option(arg) || arg == "--version") return true;
  // A short option with its value or another option joined, as most
  // tools take them (-j4, -dout, -qd): not this tool's spelling, but a
  // file so made would be taken for the input by the same slip reversed
  // (qvxfer -j4 notes.fil converts it over the outline).
  return arg.size() > 2 && arg[0] == '-' && std::string_view("qdjh").find(arg[1]) != std::string_view::npos;
}

command parse_command(std::vector<std::string> args) {
  command parsed;
  if (!args.empty()) {
    const std::string& first = args.front();
    const query asked = platform::is_help_option(first) ? query::help
                        : first == "--version"           ? query::version
                                                         : query::none;
    if (asked != query::none && !can_open(first)) {
      parsed.asked = asked;
      parsed.names = std::move(args);
      return parsed;
    }
  }
  std::size_t next = 0;
  // Only an argument spelt as an option is tried as a file: opening a FIFO
  // to see would take what its writer sends.
  while (next < args.size()) {
    const std::optional<spelt_option> option = spelt_at(args, next);
    if (!option || can_open(args[next])) break;
    next += option->arguments;
    if (option->kind == option_kind::end) break;  // the rest are names
    switch (option->kind) {
      case option_kind::quiet: parsed.quiet = true; break;
      case option_kind::output_dir: parsed.output_dir = option->value; break;
      case option_kind::jobs:
        if (const std::optional<unsigned> jobs = count_of(option->value)) {
          parsed.jobs = *jobs;
        } else if (!parsed.bad_jobs) {
          parsed.bad_jobs = option->value;
        }
        break;
      case option_kind::end: break;  // left the loop above
    }
  }
  parsed.names.assign(args.begin() + static_cast<std::ptrdiff_t>(next), args.end());
  if (parsed.output_dir) {
    parsed.output_dir_is_standard_output = names_standard_stream(*parsed.output_dir);
    if (option_spelling(*parsed.output_dir) && names_nothing(*parsed.output_dir)) {
      parsed.option_word_folder = parsed.output_dir;
    }
  } else {
    parsed.output_spelt_as_option =
        parsed.names.size() == 2 && option_spelling(parsed.names[1]) && names_nothing(parsed.names[1]);
  }
  return parsed;
}

}  // namespace qvxfer
