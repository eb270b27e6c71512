// What a batch will do, settled before anything is written: each input
// named, or found below a folder named, paired with its output in the
// output folder; and what must be refused first (two inputs with one
// output, an output that is an input). Names follow the page's rule: the
// last extension replaced by ".vel".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform.hpp"

namespace qvxfer {

// One outline of a batch.
struct outline_task {
  std::string input;   // as named, or the folder named joined to its path below it
  std::string output;  // in the output folder
  std::size_t folder_length = 0;     // output.substr(0, folder_length): the folder it goes into
  platform::path_facts input_facts;  // what the input was when planned (its size, for the progress line)
};

struct batch_plan {
  std::vector<outline_task> tasks;    // in the order of the command line, a folder's files by name
  std::vector<std::string> refusals;  // messages; any one refuses the whole batch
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
// still a task, to fail as an input that cannot be opened.
[[nodiscard]] batch_plan plan_batch(const std::vector<std::string>& inputs, const std::string& output_dir);

}  // namespace qvxfer
