// The tool's texts. The help, banner and the two-name form's messages are
// the tool's oldest interface, which scripts read: they change by no byte.
#include "messages.hpp"

#include <array>
#include <initializer_list>

#include "shown_name.hpp"
#include "version.hpp"

namespace qvxfer::messages {

namespace {

// Holds the fixed texts and builds the variable ones, each returned as a finished string; only
// `say` writes, to the writer it is given. The builders pass their pieces to `text`, which joins
// them in order. The announcement, the open error, the success line and the console refusal insert
// file names exactly as passed, while the option refusals and the lines about outlines and folders
// pass theirs through `shown_name` first. Nothing here keeps state, so the functions can be called
// in any order.
constexpr std::string_view title = "\nQuorvane --> VELDRAN conversion program, Version ";

// The help text after its first line, which is the title with the version.
constexpr std::array<std::string_view, 9> help_lines = {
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

// What --help adds to the help text: the forms, then the options.
constexpr std::string_view usage =
    "Usage:\n"
    "  qvxfer [-q] input.fil output.fil  convert one outline, showing it as it goes\n"
    "  qvxfer [-j N] -d DIR INPUT...     convert outlines and their folders into DIR\n"
    "  qvxfer --help | --version\n"
    "\n"
    "Options:\n"
    "  -d DIR, --output-dir=DIR  convert every INPUT into the folder DIR\n"
    "  -q, --quiet               convert without the preview\n"
    "  -j N, --jobs=N            convert N outlines at once (default: one per core)\n"
    "  -                         a name for standard input or standard output\n"
    "  --                        end the options: the rest are names, even -q\n"
    "  -h, --help                print this help (/? too on Windows)\n"
    "  --version                 print the version\n"
    "An option is taken as a file's name where a file of that name can be opened.\n";

// The pieces, one after the other. (Built by appending: GCC 12 mistakes
// a literal + std::string for an overlapping copy.)
std::string text(std::initializer_list<std::string_view> pieces) {
  // The pieces are views, often of temporaries such as `std::to_string(...)`. Those live until the
  // caller's full expression ends, so they must be copied here and no view of them kept.
  std::string joined;
  for (std::string_view piece : pieces) joined += piece;
  return joined;
}

// Tenths of a MiB, rounded down.
void append_mebibytes(std::string& text, std::uint64_t bytes) {
  // Multiplying before dividing keeps the tenth: 1572864 bytes give 15, shown as 1.5, and one byte
  // short of a MiB gives 9, shown as 0.9. The product fits 64 bits up to about 1.8 million million
  // million bytes.
  const std::uint64_t tenths = bytes * 10 / (1024 * 1024);
  text += std::to_string(tenths / 10);
  text += '.';
  // One digit follows the point even when it is zero, so 2 MiB reads 2.0.
  text += std::to_string(tenths % 10);
}

}  // namespace

// The result of the write is dropped, so a caller does not learn from here whether the text got
// out.
void say(byte_writer& console, std::string_view text) { static_cast<void>(console.write(text)); }

std::string help() {
  std::string help_text = text({title, version, "\n\n"});
  for (std::string_view line : help_lines) help_text += line;
  return help_text;
}

std::string help_with_usage() { return text({help(), usage}); }

std::string version_line() { return text({"qvxfer ", version, "\n"}); }

std::string banner() {
  return text({title, version, "\nRelease ", version, " of ", release_month,
               ", for VELDRAN FILE INPUT STRUCTURED.\n\n"});
}

std::string announcement(std::string_view input, std::string_view output) {
  return text({"Inputting from <", input, ">\nOutputting to <", output, ">\n\n"});
}

// The value comes as text because it may be no number at all; it is shown back in the refusal.
std::string jobs_refused(std::string_view value) {
  return text({"qvxfer: -j takes a number of outlines at once, 1 or more: <", shown_name(value), ">\n"});
}

// `folder` chooses the noun in both sentences. The advice works because a leading ./ keeps the
// name from starting with a dash: -q becomes ./-q.
std::string option_word_output(std::string_view name, bool folder) {
  const std::string_view kind = folder ? "folder" : "file";
  return text({"qvxfer: the output <", shown_name(name), "> is spelt as an option, and no ", kind,
               " has that name.\nGive the options before the names, or write ./", shown_name(name),
               " to make a ", kind, " of that name.\n"});
}

// With 16 asked and 1 possible this starts "Converting 1 outline at once, not 16"; any other count
// takes the plural.
std::string fewer_at_once(unsigned asked, unsigned at_once) {
  return text({"Converting ", std::to_string(at_once), at_once == 1 ? " outline" : " outlines", " at once, not ",
               std::to_string(asked),
               ": the limit of open files (ulimit -n) allows no more.\n"});
}

// Ends without a newline, so whatever is printed next continues the same line.
std::string input_unopenable(std::string_view input) { return text({"Error opening <", input, ">"}); }

std::string success(std::string_view input, std::string_view output) {
  return text({"\n\nConversion successful: <", input, "> --> <", output, ">\n"});
}

std::string console_refusal(std::string_view which, std::string_view name) {
  return text({"qvxfer: standard output is the ", which, " file <", name, ">; nothing was converted\n"});
}

std::string outline_line(outline_outcome outcome, bool interrupted, std::string_view input_name,
                         std::string_view output_name, std::string_view reason) {
  const std::string input = shown_name(input_name);
  const std::string output = shown_name(output_name);
  // `name` and `after` complete a reason that quotes a name: "cannot write <", b.vel and ">" join
  // into one phrase. The colon before `reason` appears only when there is a reason, so an empty
  // one leaves no dangling colon.
  const auto failed = [&](std::string_view why, std::string_view name = {}, std::string_view after = {}) {
    return text({"Failed <", input, ">: ", why, name, after, reason.empty() ? "" : ": ", reason, "\n"});
  };
  switch (outcome) {
    case outline_outcome::converted: return text({"Converted <", input, "> --> <", output, ">\n"});
    case outline_outcome::input_unopenable: return failed("cannot be opened");
    case outline_outcome::input_is_console: return failed("standard output is this file");
    case outline_outcome::output_unopenable: return failed("cannot write <", output, ">");
    case outline_outcome::output_is_console: return failed("standard output is <", output, ">");
    case outline_outcome::output_written_already:
      // The name shown is this outline's own; the earlier output may have gone by another name for
      // the same file, such as A.vel for a.vel.
      return failed("<", output, "> is a file this run has already written");
    case outline_outcome::input_changed: return failed("the input changed while it was read");
    // ready is a step's success, never a whole outline's: if one ever
    // ended so, its output would not be in place, and it is no success.
    case outline_outcome::ready:
    // `interrupted` changes the wording only here; the outcomes above read the same with or
    // without an interrupt.
    case outline_outcome::conversion_failed:
      // A failure of its own (with its reason) is told as such, interrupt or none.
      return failed(interrupted && reason.empty() ? "interrupted" : "error converting the file");
  }
  // Reached only by a value that no case names; it still reads as a failure, never as a
  // conversion.
  return failed("");
}

std::string unreadable_folder(std::string_view folder, std::string_view reason) {
  return text({"Failed <", shown_name(folder), ">: the folder cannot be read: ", reason, "\n"});
}

std::string no_outline(std::string_view folder) { return text({"No outline in <", shown_name(folder), ">.\n"}); }

std::string clash(std::string_view first, std::string_view second, std::string_view output) {
  return text({"Refused: <", shown_name(first), "> and <", shown_name(second), "> would both be written to <",
               shown_name(output), ">.\n"});
}

std::string output_is_input(std::string_view input, std::string_view output) {
  return text({"Refused: <", shown_name(input), "> would be written to <", shown_name(output), ">, which is an input.\n"});
}

// Arises when one outline's output is a.vel and another's lies below it, as a.vel/b.vel: one path
// cannot be both file and folder.
std::string output_is_folder(std::string_view input, std::string_view output, std::string_view other) {
  return text({"Refused: <", shown_name(input), "> would be written to <", shown_name(output), ">, which <",
               shown_name(other), "> needs as a folder.\n"});
}

// The full stop is added after `reason`, so a reason ending in its own would show two.
std::string no_output_folder(std::string_view folder, std::string_view reason) {
  return text({"Error: the folder <", shown_name(folder), "> cannot be created: ", reason, ".\n"});
}

// Gives, for example, "3/12 outlines, 1.5/20.0 MiB", with no newline at the end.
std::string progress(std::size_t outlines_done, std::size_t outlines, std::uint64_t bytes_done,
                     std::uint64_t bytes) {
  std::string line = text({std::to_string(outlines_done), "/", std::to_string(outlines), " outlines, "});
  append_mebibytes(line, bytes_done);
  line += '/';
  append_mebibytes(line, bytes);
  line += " MiB";
  return line;
}

// `not_begun` is told only for an interrupted run; otherwise it is ignored, and 5 and 1 give "5
// converted, 1 failed."
std::string summary(std::size_t converted, std::size_t failed, std::size_t not_begun, bool interrupted) {
  const std::string counts =
      text({std::to_string(converted), " converted, ", std::to_string(failed), " failed"});
  if (!interrupted) return text({counts, ".\n"});
  return text({"Interrupted: ", counts, ", ", std::to_string(not_begun), " not begun.\n"});
}

}  // namespace qvxfer::messages
