// qvxfer: converts Quorvane outlines into VELDRAN structured import files.
// This is the driver: it reads the command line and hands it to the form
// it asks for: one outline, qvxfer [-q] INPUT OUTPUT (single_run.hpp), or
// many into a folder, qvxfer [-q] [-j N] -d DIR INPUT... (batch_run.hpp).
// Each reports its outcome in its messages and its exit status (0 after
// every conversion succeeded, 1 otherwise). A command line that cannot be
// run as given (a -j that is no count) is refused here, before anything is
// read. In a console made for it alone (started from Explorer), it then
// waits for Enter, so that the console stays until its lines are read
// (own_console_pause.hpp).
#include <new>
#include <optional>
#include <string_view>

#include "batch_run.hpp"
#include "command_line.hpp"
#include "file_io.hpp"
#include "messages.hpp"
#include "own_console_pause.hpp"
#include "refusal_stream.hpp"
#include "platform.hpp"
#include "single_run.hpp"

namespace {

// The run the command line asks for, to its exit status.
int run(int argc, char** argv) {
  // Where the form's messages go: with "-" as the two-name form's output,
  // standard output is the import file's alone.
  bool on_error = false;
  try {
    qvxfer::platform::prepare_process();
    const qvxfer::command cmd = qvxfer::parse_command(qvxfer::platform::arguments(argc, argv));
    on_error = !cmd.output_dir && qvxfer::messages_on_standard_error(cmd.names);
    // A command line that cannot be run as given is refused before
    // anything is read or written.
    const std::string refusal = cmd.bad_jobs                          ? qvxfer::messages::jobs_refused(*cmd.bad_jobs)
                                : cmd.output_dir_is_standard_output ? std::string(qvxfer::messages::standard_output_as_folder)
                                : cmd.option_word_folder ? qvxfer::messages::option_word_output(*cmd.option_word_folder, true)
                                                         : std::string();
    if (!refusal.empty()) {
      // Not into a file of the run's (`>> in.fil 2>&1`).
      const std::optional<int> stream =
          cmd.output_dir ? qvxfer::batch_refusal_stream(*cmd.output_dir, cmd.names)
                         : qvxfer::messages::refusal_stream(
                               on_error ? qvxfer::platform::error_fd : qvxfer::platform::console_fd, cmd.names);
      if (stream) {
        qvxfer::console_writer console(*stream);
        qvxfer::messages::say(console, refusal);
      }
      return 1;
    }
    // The two-name form converts one outline: any count of outlines at once
    // is met, so a -j that scripts pass to every run is taken and has no
    // effect there.
    if (cmd.output_dir) return qvxfer::run_batch({*cmd.output_dir, cmd.names, cmd.jobs});
    return qvxfer::run_single({cmd.quiet, cmd.names, cmd.asked, cmd.output_spelt_as_option});
  } catch (const std::bad_alloc&) {
    // Out of memory outside a conversion, which reports its own: the stack
    // is unwound by now, so every output keeps what it held and no
    // temporary file is left. The message needs no memory of its own.
    constexpr std::string_view failed = qvxfer::messages::conversion_failed;
    const int stream = on_error ? qvxfer::platform::error_fd : qvxfer::platform::console_fd;
    static_cast<void>(qvxfer::platform::write_all(stream, failed.data(), failed.size()));
    return 1;
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int status = run(argc, argv);
  qvxfer::pause_if_own_console(argc > 1);
  return status;
}
