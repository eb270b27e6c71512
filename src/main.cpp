// qvxfer: converts a Quorvane outline into a VELDRAN structured import file.
// This is the driver: it checks the arguments, opens both files, announces
// the run, hands the files to the converter and reports the outcome on
// standard output and in the exit status (0 after a conversion, 1 otherwise).
// Where argument 1 cannot be opened, --help, -h and --version are answered
// (with status 0) instead of the error, and -q or --quiet drops the preview.
// The output replaces its old self only once it is complete (file_writer).
#include <array>
#include <initializer_list>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "convert_and_close.hpp"
#include "file_io.hpp"
#include "platform.hpp"
#include "version.hpp"

namespace {

using qvxfer::version;

constexpr std::string_view title = "\nQuorvane --> VELDRAN conversion program, Version ";

// The help text after its first line, which is the title with the version.
constexpr std::array<std::string_view, 9> help_text = {
    "\n\nThis is a conversion program for converting Quorvane outline\n",
    "files to VELDRAN files.  The process is as follows:\n\n",
    "Convert each Quorvane file to the intermediate format created\n",
    "by this program.  Then use the FILE INPUT STRUCTURED command\n",
    "in VELDRAN to read that file into VELDRAN.\n\n",
    "To use this conversion program, you must specify\n",
    "the filename to be converted and (optionally) the\n",
    "the name for the converted file.  For example:\n\n",
    "qvxfer input.fil output.fil\n\n",
};

// Each message goes out in one write, whole, as a reader of a pipe would
// want it. Console failures are ignored here: the exit status carries the
// outcome.
void say(qvxfer::console_writer& console, std::initializer_list<std::string_view> pieces) {
  std::string message;
  for (std::string_view piece : pieces) message += piece;
  static_cast<void>(console.write(message));
}

void print_help(qvxfer::console_writer& console) {
  std::string text = std::string(title) + std::string(version) + "\n\n";
  for (std::string_view line : help_text) text += line;
  say(console, {text});
}

// Options exist only where they cannot take a file's place: an argument is
// one only when no file of that name could be opened.
enum class option { none, help, version };

option option_named(std::string_view argument) {
  if (qvxfer::platform::is_help_option(argument)) return option::help;
  if (argument == "--version") return option::version;
  return option::none;
}

bool names_quiet_option(std::string_view argument) { return argument == "-q" || argument == "--quiet"; }

bool can_open(const std::string& name) {
  qvxfer::file_reader probe;
  return probe.open(name.c_str());
}

// Under a Unix shell, "qvxfer *.fil" would convert the first outline over
// the second: so a third name is refused, not ignored.
constexpr std::string_view too_many_names =
    "\nGive exactly one input file and one output file.\n"
    "To convert many outlines, run qvxfer once for each, in a loop (see man qvxfer).\n";

// Standard output is the input file or an output written in place (`which`
// says): a message there would land in that file, so the refusal goes to
// standard error.
void refuse_console(std::string_view which, const std::string& name) {
  const std::string text = "qvxfer: standard output is the " + std::string(which) + " file <" + name +
                           ">; nothing was converted\n";
  static_cast<void>(qvxfer::platform::write_all(qvxfer::platform::error_fd, text.data(), text.size()));
}

// A preview that goes nowhere, for --quiet.
class no_preview final : public qvxfer::byte_writer {
 public:
  [[nodiscard]] bool write(std::string_view) override { return true; }
};

constexpr std::string_view conversion_failed = "Error converting the file.  Conversion cancelled.\n\n";

// The run, from the arguments to the exit status.
int run(int argc, char** argv) {
  qvxfer::platform::prepare_process();
  qvxfer::console_writer console;

  std::vector<std::string> args = qvxfer::platform::arguments(argc, argv);
  const bool quiet = !args.empty() && names_quiet_option(args[0]) && !can_open(args[0]);
  if (quiet) args.erase(args.begin());
  if (args.empty()) {
    print_help(console);
    return 1;
  }
  if (args.size() > 2) {
    say(console, {too_many_names});
    return 1;
  }
  const std::string& input_name = args[0];
  qvxfer::file_reader input;
  if (!input.open(input_name.c_str())) {
    switch (quiet ? option::none : option_named(input_name)) {
      case option::help:
        print_help(console);
        return 0;
      case option::version:
        say(console, {"qvxfer ", version, "\n"});
        return 0;
      case option::none:
        break;
    }
    say(console, {"Error opening <", input_name, ">"});
    return 1;
  }
  if (qvxfer::platform::console_shares(input.fd())) {
    refuse_console("input", input_name);
    return 1;
  }
  if (args.size() < 2) {
    say(console, {"\nNeed to specify output filename.\n", "after input filename.\n\n"});
    return 1;
  }
  const std::string& output_name = args[1];
  // Opened before the banner, so that an output that is the console is
  // found before anything is printed; its failure is told in its place.
  qvxfer::file_writer output;
  const qvxfer::platform::output_opening opening = output.open(output_name.c_str(), input);
  if (opening == qvxfer::platform::output_opening::console_in_place) {
    refuse_console("output", output_name);
    return 1;
  }
  say(console, {title, version, "\n", "Release ", version, " of ", qvxfer::release_month,
                ", for VELDRAN FILE INPUT STRUCTURED.\n\n",
                "Inputting from <", input_name, ">\n", "Outputting to <", output_name, ">\n\n"});
  if (opening != qvxfer::platform::output_opening::opened) {
    say(console, {"Error opening output file"});
    return 1;
  }

  no_preview nowhere;
  qvxfer::echo_sink echo(quiet ? static_cast<qvxfer::byte_writer&>(nowhere) : console);
  int result = qvxfer::convert_and_close(input, output, echo);
  input.close();
  // Only a complete, closed file takes the output's place.
  if (result == 0 && !output.commit()) result = -1;
  if (result != 0) {
    output.abandon();
    say(console, {conversion_failed});
    return 1;
  }
  say(console, {"\n\nConversion successful: <", input_name, "> --> <", output_name, ">\n"});
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::bad_alloc&) {
    // Out of memory outside the conversion, which reports its own: the
    // stack is unwound by now, so the output keeps what it held and no
    // temporary file is left. The message needs no memory of its own.
    static_cast<void>(qvxfer::platform::write_all(qvxfer::platform::console_fd, conversion_failed.data(),
                                                  conversion_failed.size()));
    return 1;
  }
}
