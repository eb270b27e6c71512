// The two-name form: its steps, with its messages between them.
#include "single_run.hpp"

#include <algorithm>

#include "file_io.hpp"
#include "messages.hpp"
#include "outline_job.hpp"
#include "platform.hpp"
#include "refusal_stream.hpp"
#include "thread_plan.hpp"

namespace qvxfer {

namespace {

// Whether standard error is a file of this run's, which a message there
// would land in: the input open in `job`, the output named by `names`, or,
// for "-" as the output, standard output's own file (`2>&1`).
bool error_stream_in_files(const outline_job& job, const std::vector<std::string>& names) {
  using platform::error_fd;
  if (job.input_shares(error_fd)) return true;
  if (names.size() < 2) return false;
  if (names_standard_stream(names[1])) return platform::console_shares(platform::console_fd, error_fd);
  const auto error_identity = platform::console_identity(error_fd);
  return error_identity && platform::examine_path(names[1]).identity == error_identity;
}

// Refuses a console that is the input or an output written in place, on
// standard error; where that is one of the files too, the status alone
// tells it.
void refuse(std::string_view which, const std::string& name, const outline_job& job,
            const std::vector<std::string>& names) {
  if (error_stream_in_files(job, names)) return;
  const std::string text = messages::console_refusal(which, name);
  static_cast<void>(platform::write_all(platform::error_fd, text.data(), text.size()));
}

}  // namespace

bool messages_on_standard_error(const std::vector<std::string>& names) {
  return names.size() >= 2 && std::any_of(names.begin() + 1, names.end(), names_standard_stream);
}

int run_single(const single_request& request) {
  using messages::say;
  const std::vector<std::string>& names = request.names;
  console_writer console;
  // The import file on standard output leaves it nothing else to carry:
  // every message, an error before the output is opened included, goes to
  // standard error. One writer for each stream, so that once the console
  // has failed, no later message shows after a gap in it.
  const bool output_on_console = messages_on_standard_error(names);
  console_writer error_stream(platform::error_fd);
  byte_writer& messages_out = output_on_console ? static_cast<byte_writer&>(error_stream) : console;
  if (names.empty()) {
    say(console, messages::help());
    return 1;
  }
  switch (request.asked) {
    // The answer is the whole outcome: one that cannot be written fails.
    case query::help: return messages_out.write(messages::help_with_usage()) ? 0 : 1;
    case query::version: return messages_out.write(messages::version_line()) ? 0 : 1;
    case query::none: break;
  }
  if (names.size() > 2) {
    // Told before any file is opened, so not into one named (`>> in.fil`).
    const std::optional<int> stream =
        messages::refusal_stream(output_on_console ? platform::error_fd : platform::console_fd, names);
    if (stream) {
      console_writer refusal_out(*stream);
      say(refusal_out, messages::too_many_names);
    }
    return 1;
  }
  const std::string& input_name = names[0];
  outline_job job;
  // Standard error is where the import file goes (`- > out.vel 2>&1`):
  // not even an error may be told there.
  if (output_on_console && error_stream_in_files(job, names)) return 1;
  switch (job.open_input(input_name).outcome) {
    case outline_outcome::input_unopenable:
      say(messages_out, messages::input_unopenable(input_name));
      return 1;
    case outline_outcome::input_is_console:
      refuse("input", input_name, job, names);
      return 1;
    case outline_outcome::ready:
      // Standard error is one of the files (the input, or standard output
      // carrying the import file): no message has a safe place to go, so
      // the refusal is the status alone.
      if (output_on_console && error_stream_in_files(job, names)) return 1;
      break;
    default:
      break;
  }
  if (names.size() < 2) {
    say(console, messages::need_output_name);
    return 1;
  }
  const std::string& output_name = names[1];
  if (request.output_spelt_as_option) {
    say(messages_out, messages::option_word_output(output_name, false));
    return 1;
  }
  // Opened before the banner, so that an output that is the console is
  // found before anything is printed; its failure is told in its place.
  const outline_outcome opening = job.open_output(output_name).outcome;
  if (opening == outline_outcome::output_is_console) {
    refuse("output", output_name, job, names);
    return 1;
  }
  say(messages_out, messages::banner() + messages::announcement(input_name, output_name));
  if (opening != outline_outcome::ready) {
    say(messages_out, messages::output_unopenable);
    return 1;
  }
  no_preview nowhere;
  const bool preview = !request.quiet && !output_on_console;
  const outline_outcome result =
      job.convert(echo_sink(preview ? static_cast<byte_writer&>(console) : nowhere), single_conversion_threads)
          .outcome;
  if (result != outline_outcome::converted) {
    say(messages_out, messages::conversion_failed);
    return 1;
  }
  say(messages_out, messages::success(input_name, output_name));
  return 0;
}

}  // namespace qvxfer
