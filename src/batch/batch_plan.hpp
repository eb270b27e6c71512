// What a batch will do, settled before anything is written, as data: each
// input named, or found below a folder named, paired with its output in
// the output folder; what was found but cannot be reached; the folders
// named that hold no outline; and what must be refused first (two inputs
// with one output, an output that is an input or a folder the mirror
// needs, standard input, a name that is standard output's file). Names
// follow the page's rule (web/page.html): the last extension replaced by
// ".vel". No text is made here: the batch tells each entry through
// messages.hpp.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform.hpp"

namespace qvxfer {

// What an entry of the plan is.
enum class entry_kind {
  outline,             // to convert, input into output
  unreachable_outline, // an outline found but not examined: a failure, for `error`
  unreadable_folder,   // a folder that cannot be opened or listed: a failure, for `error`
  no_outline,          // a folder named that holds no outline: told, and not counted
};

// One entry of a batch, in the order of its report.
struct plan_entry {
  entry_kind kind = entry_kind::outline;
  std::string input;   // as named, or the folder named joined to its path below it
  std::string output;  // an outline's, in the output folder
  std::size_t folder_length = 0;     // output.substr(0, folder_length): the folder it goes into
  platform::path_facts input_facts;  // what the input was when planned (its size, for the progress line)
  int error = 0;                     // why it cannot be reached: an errno, or a Windows error code

  // The folder its output goes into, with its trailing separator, as the
  // batch makes it.
  [[nodiscard]] std::string_view folder() const { return std::string_view(output).substr(0, folder_length); }
  // Whether the summary counts it as an outline, converted or failed.
  [[nodiscard]] bool counted() const { return kind != entry_kind::no_outline; }
};

// What refuses the whole batch.
enum class refusal_kind {
  standard_input,   // "-" among the inputs
  shared_output,    // `input` and `other` would both be written to `output`
  output_is_input,  // `input` would be written to `output`, which is an input
  output_is_folder, // `input` would be written to `output`, which `other` needs as a folder
  console_input,    // standard output is the file `input`
  console_output,   // standard output is the file `output`, which `input` would replace
};

struct refusal {
  refusal_kind kind;
  std::string input;
  std::string other;
  std::string output;

  // Whether it is told on standard error, since standard output is a file
  // of the batch's and nothing may be written there.
  [[nodiscard]] bool about_console() const {
    return kind == refusal_kind::console_input || kind == refusal_kind::console_output;
  }
};

struct batch_plan {
  std::vector<plan_entry> entries;  // in the order of the command line, a folder's files by name
  std::vector<refusal> refusals;    // any one refuses the whole batch
  // The file standard input reads, where "-" is among the inputs (refused,
  // but still a file no refusal may be told into).
  std::optional<std::pair<std::uint64_t, std::uint64_t>> standard_input;
};

// The output's name for an input file named `name` (no folder): its last
// extension replaced by ".vel", or ".vel" added where it has none; a
// leading dot starts no extension.
[[nodiscard]] std::string output_name_for(std::string_view name);

// Whether a file found below a folder is an outline: its name ends in
// ".fil", in any case.
[[nodiscard]] bool is_outline_name(std::string_view name);

// Plans the conversion of `inputs` into `output_dir`. A file named is an
// outline whatever its name and goes to the folder's top; a folder named is
// walked, every outline below it going to the same path below the output
// folder; links to folders are not followed. A name that leads nowhere is
// still an outline, to fail as an input that cannot be opened. `console`
// is standard output's identity (platform::console_identity), against
// which every input and output is checked. Without `sizes`, an outline
// found below a folder may be planned with its size unknown (0).
[[nodiscard]] batch_plan plan_batch(const std::vector<std::string>& inputs, const std::string& output_dir,
                                    const std::optional<std::pair<std::uint64_t, std::uint64_t>>& console,
                                    bool sizes = true);

// Whether the file `id` (an identity, as path_facts gives it) is one of
// the plan's: an outline's input, the file standard input reads where "-"
// is named, or an output that is there already. For
// standard error, before a refusal is told there: it may be such a file
// too (`>> notes/a.fil 2>&1`).
[[nodiscard]] bool plan_holds(const batch_plan& plan, const std::pair<std::uint64_t, std::uint64_t>& id);

}  // namespace qvxfer
