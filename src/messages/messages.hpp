// Every text the tool prints, in one home: the help, the banner and the
// two-name form's messages, byte for byte as they have always read, and a
// batch's line for each outline, its progress line and its summary. The
// texts for one outline's outcome (outline_job.hpp) serve both forms. A
// batch's texts show every name as shown_name.hpp says, so that no name
// can forge a line; the two-name form's show them as they are.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "byte_stream.hpp"
#include "outline_job.hpp"

namespace qvxfer::messages {

// Writes `text` to the console in one write, whole, as a reader of a pipe
// would want it. A failure is ignored: the exit status carries the outcome.
void say(byte_writer& console, std::string_view text);

[[nodiscard]] std::string help();
// The answer to --help: the help text, then every form and option, one a
// line, within 80 columns.
[[nodiscard]] std::string help_with_usage();
[[nodiscard]] std::string version_line();
// The banner of a run: the title, the release line and an empty line.
[[nodiscard]] std::string banner();
// The two-name form's announcement of its files, after the banner.
[[nodiscard]] std::string announcement(std::string_view input, std::string_view output);

// A value of -j (--jobs) that is no count of outlines: refused before
// anything is read.
[[nodiscard]] std::string jobs_refused(std::string_view value);

// The last lines in a console made for the tool alone (own_console_pause.hpp),
// after every other text, each starting on a line of its own: what the tool
// is, when nothing was named, then how to close the window, which waits for
// Enter on the same line. Within a console's 120 columns.
inline constexpr std::string_view command_line_tool =
    "\nqvxfer is a command-line tool: to open a command prompt in a folder, type cmd in Explorer's address bar.\n";
inline constexpr std::string_view press_enter = "\nPress Enter to close this window.";
// An output (a file, or the folder after -d when `folder`) named as an
// option is spelt and that nothing has yet: refused before anything is
// read, pointing to ./NAME for a file of that name.
[[nodiscard]] std::string option_word_output(std::string_view name, bool folder);
// -d - : standard output is no folder.
inline constexpr std::string_view standard_output_as_folder =
    "qvxfer: -d takes a folder, and - is standard output.\nWrite ./- to make a folder named -.\n";

inline constexpr std::string_view need_output_name = "\nNeed to specify output filename.\nafter input filename.\n\n";
// Under a Unix shell, "qvxfer *.fil" would convert the first outline over
// the second: so a third name is refused, not ignored.
inline constexpr std::string_view too_many_names =
    "\nGive exactly one input file and one output file.\n"
    "To convert many outlines into a folder, name it with -d: qvxfer -d FOLDER INPUT...\n";
inline constexpr std::string_view conversion_failed = "Error converting the file.  Conversion cancelled.\n\n";
inline constexpr std::string_view output_unopenable = "Error opening output file";
[[nodiscard]] std::string input_unopenable(std::string_view input);
[[nodiscard]] std::string success(std::string_view input, std::string_view output);
// Standard output is the input file or an output written in place
// (`which` says): told on standard error, since a message on standard
// output would land in that file. A batch gives it too, for any of its
// files, with the name shown as shown_name.hpp says.
[[nodiscard]] std::string console_refusal(std::string_view which, std::string_view name);

// A batch: one line for each outline, by its outcome (converted, or why
// it failed; `interrupted` when the run was stopped while it converted).
// A failure's line ends with ": " and `reason`, the system's words for why
// (platform::error_text), where there is one.
[[nodiscard]] std::string outline_line(outline_outcome outcome, bool interrupted, std::string_view input,
                                       std::string_view output, std::string_view reason = {});
// A batch that converts `at_once` outlines at once where `asked` were
// asked for (by -j, or one a core), for the descriptors the process may
// still open.
[[nodiscard]] std::string fewer_at_once(unsigned asked, unsigned at_once);
// Two inputs that would be written to one output, or an output that is an
// input: refused before anything is written.
[[nodiscard]] std::string clash(std::string_view first, std::string_view second, std::string_view output);
[[nodiscard]] std::string output_is_input(std::string_view input, std::string_view output);
// An output that is also a folder that `other`'s output goes into: refused
// so too.
[[nodiscard]] std::string output_is_folder(std::string_view input, std::string_view output, std::string_view other);
// A folder below which nothing could be listed, counted as a failure.
[[nodiscard]] std::string unreadable_folder(std::string_view folder, std::string_view reason);
// A folder named that holds no outline.
[[nodiscard]] std::string no_outline(std::string_view folder);
inline constexpr std::string_view standard_input_in_batch =
    "Refused: standard input (-) has no name to give its output in a folder.\n";
inline constexpr std::string_view no_inputs = "\nName the outlines to convert after -d FOLDER.\n";
inline constexpr std::string_view nothing_converted = "Nothing was converted.\n";
// The output folder could not be made, and why (error_text's words).
[[nodiscard]] std::string no_output_folder(std::string_view folder, std::string_view reason);
// A batch's progress line (drawn on a terminal only): the outlines and the
// MiB, to a tenth, done out of the totals, as "12/60 outlines, 0.9/4.5 MiB".
[[nodiscard]] std::string progress(std::size_t outlines_done, std::size_t outlines, std::uint64_t bytes_done,
                                   std::uint64_t bytes);
// The last line: how many converted and failed, and, after an interrupt,
// how many were never begun.
[[nodiscard]] std::string summary(std::size_t converted, std::size_t failed, std::size_t not_begun,
                                  bool interrupted);

}  // namespace qvxfer::messages
