// The two-name form: its steps, with its messages between them.
#include "single_run.hpp"

#include <algorithm>

#include "file_io.hpp"
#include "messages.hpp"
#include "outline_job.hpp"
#include "platform.hpp"
#include "thread_plan.hpp"

namespace qvxfer {

namespace {

void refuse(std::string_view which, const std::string& name) {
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
    say(messages_out, messages::too_many_names);
    return 1;
  }
  const std::string& input_name = names[0];
  outline_job job;
  switch (job.open_input(input_name).outcome) {
    case outline_outcome::input_unopenable:
      say(messages_out, messages::input_unopenable(input_name));
      return 1;
    case outline_outcome::input_is_console:
      refuse("input", input_name);
      return 1;
    case outline_outcome::ready:
      // Standard error is the input file: no message has a safe place to
      // go, so the refusal is the status alone.
      if (output_on_console && job.input_shares(platform::error_fd)) return 1;
      break;
    default:
      break;
  }
  if (names.size() < 2) {
    say(console, messages::need_output_name);
    return 1;
  }
  const std::string& output_name = names[1];
  // Opened before the banner, so that an output that is the console is
  // found before anything is printed; its failure is told in its place.
  const outline_outcome opening = job.open_output(output_name).outcome;
  if (opening == outline_outcome::output_is_console) {
    refuse("output", output_name);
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
