// One outline's conversion from a named input into a named output, the one
// unit of work of every form of the command line: the two-name form takes
// its steps one by one, to print its messages between them, and a batch
// to make the output's folder once the input is open. "-" names standard
// input as the input and standard output as the output. What each outcome
// says is the driver's (messages.hpp); this prints nothing.
#pragma once

#include <cstddef>
#include <string>

#include "byte_stream.hpp"
#include "file_io.hpp"

namespace qvxfer {

// How far an outline got, and why it stopped.
enum class outline_outcome {
  ready,              // a step succeeded: the next may follow
  converted,          // the output is complete, closed and in place
  input_unopenable,   // the input cannot be opened (missing, a folder, unreadable)
  input_is_console,   // standard output is the input file: the console would land in it
  output_unopenable,  // the output cannot be opened, or is the input
  output_is_console,  // the output would be written in place, and is the console's own file
  conversion_failed,  // a read or write failed, or no memory: the output keeps what it held
  output_written_already,  // a batch's output lands on a file the run has written: that file is kept
  input_changed,      // the input file changed while it was read: the output keeps what it held
};

// An outcome, with the system's reason where a system call failed: errno
// on POSIX, a Windows error code there (platform::error_text says it), 0
// where there is none (a refusal, an interrupt); for no memory, the code
// platform::out_of_memory_error gives.
struct outline_result {
  outline_outcome outcome;
  int error = 0;
};

// Names standard input or standard output on the command line.
inline bool names_standard_stream(const std::string& name) { return name == "-"; }

// Watches an outline's reads, for a batch's progress and its interruption.
class read_watch {
 public:
  virtual ~read_watch() = default;
  // Called after each read of `bytes` (> 0). Returns false to stop the
  // conversion, which then fails as after a failed read.
  [[nodiscard]] virtual bool keep_reading(std::size_t bytes) = 0;
};

class outline_job {
 public:
  // With `written` (a batch's), no output is put on a file the run has
  // written already (written_outputs.hpp).
  explicit outline_job(written_outputs* written = nullptr) : written_(written) {}

  // Opens the input `name`. Returns ready, input_unopenable, or
  // input_is_console when standard output is that file (it is left open
  // then, unread, for input_shares). A wait that an interrupt ended
  // (opening a FIFO) is conversion_failed, with no reason.
  [[nodiscard]] outline_result open_input(const std::string& name);

  // Whether the open input is the file that the standard stream `stream`
  // keeps or passes on what is written to, as platform::console_shares
  // says: for a run whose messages go to standard error.
  [[nodiscard]] bool input_shares(int stream) const { return platform::console_shares(input_.fd(), stream); }

  // Opens the output `name` (after open_input succeeded), as
  // file_writer::open does; "-" is standard output. Returns ready,
  // output_unopenable, output_is_console or output_written_already; a wait
  // that an interrupt ended, conversion_failed.
  [[nodiscard]] outline_result open_output(const std::string& name);

  // Converts the input into the output, echoing to `echo`, on at most
  // `threads` threads; releases the input, then closes the output and puts
  // it in place, or abandons it on any failure, so that it keeps what it
  // held and no temporary file is left. `watch`, if given, sees every
  // read. Returns converted or conversion_failed, with the reason of the
  // read, write, close or rename that failed, output_written_already, or
  // output_unopenable where a batch's new output's name holds a file by
  // the time it would be put there (file_writer::name_taken);
  // input_changed when the input, a regular file, was written, cut or
  // grown between its opening and the conversion's end (its size or
  // modification time moved), so that what was converted may match no
  // state it was ever in.
  [[nodiscard]] outline_result convert(echo_sink echo, unsigned threads, read_watch* watch = nullptr);

  // As convert, for a batch that puts its outputs in place in groups: the
  // output, complete and closed, is handed to `hand` (with the platform's
  // record of it) rather than put in place, and the result is ready; the
  // output is not flushed where the group can flush its file system
  // (file_writer::leave_flush_to_group). `hand` returns false when it
  // could not take the output (and removed it): the result is then
  // conversion_failed for want of memory.
  template <class Hand>
  [[nodiscard]] outline_result convert_for_group(echo_sink echo, unsigned threads, read_watch* watch, Hand hand) {
    output_.leave_flush_to_group();
    const outline_result result = convert_steps(echo, threads, watch, false);
    if (result.outcome != outline_outcome::ready) return result;
    if (hand(output_.hand_over())) return result;
    return {outline_outcome::conversion_failed, platform::out_of_memory_error()};
  }

 private:
  written_outputs* written_;
  // convert's steps; with `commit`, the output is put in place
  // (converted), else left closed for the caller (ready).
  [[nodiscard]] outline_result convert_steps(echo_sink echo, unsigned threads, read_watch* watch, bool commit);

  file_reader input_;
  file_writer output_;
};

}  // namespace qvxfer
