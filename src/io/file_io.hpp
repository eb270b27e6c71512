// File-backed readers and writers for the tool: the input file, the output
// file and the console, each behind the converter's byte_reader or
// byte_writer interface. They report failures by their results and print
// nothing; the driver decides what to say.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string_view>

#include "byte_stream.hpp"
#include "platform.hpp"
#include "written_outputs.hpp"

namespace qvxfer {

// An output converted whole and closed, not yet in its place, with what
// putting it there needs: the batch's record of the files it has written
// (none outside a batch), the temporary's identity for that record, and
// whether a file had the output's name when it was examined.
struct closed_output {
  platform::output_file file;
  written_outputs* written = nullptr;
  std::optional<platform::file_identity> made;
  bool existed = false;
};

// Puts the closed output `file` in place: renames its temporary over its
// output (nothing to do for an output written in place), never onto a file
// that `written` (a batch's record, or none) holds, nor onto a name that
// was free and holds a file now (written_outputs::put_in_place); `made`
// and `existed` as in closed_output. The folder is not flushed. The caller
// removes a temporary that was not renamed.
[[nodiscard]] written_outputs::put_result put_in_place(const platform::output_file& file, written_outputs* written,
                                                       const std::optional<platform::file_identity>& made,
                                                       bool existed);
[[nodiscard]] inline written_outputs::put_result put_in_place(const closed_output& output) {
  return put_in_place(output.file, output.written, output.made, output.existed);
}

class file_reader final : public byte_reader {
 public:
  file_reader() = default;
  file_reader(const file_reader&) = delete;
  file_reader& operator=(const file_reader&) = delete;
  ~file_reader() override { close(); }

  // Opens `name` for binary reading. Returns false when it cannot be opened
  // or cannot be read as a file (a directory).
  [[nodiscard]] bool open(const char* name);
  // Opens standard input, through a descriptor of its own. Returns false
  // when it is closed.
  [[nodiscard]] bool open_standard_input();

  [[nodiscard]] std::ptrdiff_t read(char* buf, std::size_t buf_size) override;
  [[nodiscard]] bool reads_promptly() const override { return prompt_; }
  [[nodiscard]] std::optional<std::uint64_t> size() const override { return size_; }

  // Whether the open regular file changed since it was opened: its size or
  // modification time is not what it was. False for any other input,
  // which has no such stamp, and where the file can no longer be
  // examined.
  [[nodiscard]] bool changed() const;

  // Releases the file. Nothing was written through it, so there is nothing
  // a failure could cost.
  void close();

  [[nodiscard]] int fd() const { return fd_; }
  // Whether the open file is the console's own, as platform::console_shares
  // says, learnt as it was opened.
  [[nodiscard]] bool is_console() const { return console_; }
  // Why the last open or read failed, as platform::last_error() said it
  // at the failing call; 0 when none has.
  [[nodiscard]] int error() const { return error_.load(std::memory_order_relaxed); }

 private:
  // Takes `fd` (-1: none), of which `facts` are known, as the input, after
  // releasing the last one.
  [[nodiscard]] bool adopt(int fd, const platform::input_facts& facts);

  int fd_ = -1;
  std::atomic<int> error_{0};  // set on the thread whose read failed
  bool prompt_ = false;
  std::optional<std::uint64_t> size_;
  bool console_ = false;
  std::optional<platform::input_stamp> stamp_;  // as it was opened
};

// The output file. Where a rename can serve, the conversion is written to a
// temporary file beside the output, which commit() renames over it: a
// failed or interrupted run then leaves the output as it was. Elsewhere
// the output is written in place.
class file_writer final : public byte_writer {
 public:
  file_writer() = default;
  file_writer(const file_writer&) = delete;
  file_writer& operator=(const file_writer&) = delete;
  // A writer not committed here was abandoned on a failure path, which the
  // caller has already reported: its temporary file goes.
  ~file_writer() override { abandon(); }

  // Opens the output named `name` for binary writing. Refuses, touching
  // nothing, when it cannot be opened or is the file open in `input`, when
  // it is a file the user may not write (read-only to them), when no
  // temporary file can be made for it but for lack of permission in its
  // folder (then it is written in place), and when it would be written in
  // place and is the console's own file.
  // With `written` (a batch), an output that turns out to be a file the
  // run has written already is refused as written_already, at the open
  // when it is written in place, else at the commit (clashed()).
  [[nodiscard]] platform::output_opening open(const char* name, const file_reader& input,
                                              written_outputs* written = nullptr);
  // Opens standard output as the output, written as it comes, with nothing
  // to replace or remove: refused when it is closed or is the file open in
  // `input`. What it held before (a file appended to) is kept.
  [[nodiscard]] platform::output_opening open_standard_output(const file_reader& input);

  // Writes straight through to the file: buffering is the converter's.
  [[nodiscard]] bool write(std::string_view data) override;
  [[nodiscard]] bool writes_promptly() const override;

  // Flushes a named output to the disk (platform::flush_file), unless a
  // group will, and closes the file. Returns false when the flush or the
  // close failed or the file was not open, so that success is never
  // reported on a file that was lost.
  [[nodiscard]] bool close() override;

  // Puts the closed file in the output's place: renames the temporary file
  // over the output (nothing to do for an output written in place), and
  // makes the rename reach the disk (the folder flushed). Returns false when
  // that failed; abandon() then removes the temporary file, if it is still
  // there.
  [[nodiscard]] bool commit();
  // Whether the last commit was refused because the output's name held a
  // file the run had written already (a file system that folds case).
  [[nodiscard]] bool clashed() const { return clashed_; }
  // Whether the last commit was refused because the output's name, free
  // when it was examined, held a file by then (written_outputs.hpp); the
  // error is the system's for a name that is taken.
  [[nodiscard]] bool name_taken() const { return taken_; }

  // For a batch that flushes its outputs in groups (commit_group.hpp): the
  // close leaves a temporary's flush to the group, where the platform can
  // flush a whole file system at once (platform::flushes_file_systems);
  // elsewhere, and for an output written in place, each is still flushed
  // as it is closed. Call before the conversion.
  void leave_flush_to_group() { flush_on_close_ = !platform::flushes_file_systems(); }

  // The closed, complete output, for a group to put in place with
  // put_in_place: the writer forgets it, and the caller removes its
  // temporary if it is not renamed.
  [[nodiscard]] closed_output hand_over();

  // Gives up the conversion: closes the file if it is open and removes the
  // temporary file, so that the output keeps what it held. An output
  // written in place keeps what was written to it.
  void abandon();

  // Why the last open, write, close or commit failed, as
  // platform::last_error() said it at the failing call; 0 when none has,
  // or when no system call failed (the output is the input).
  [[nodiscard]] int error() const { return error_.load(std::memory_order_relaxed); }

 private:
  // Notes why a call has just failed; returns false, for the caller's
  // result.
  bool failed();

  platform::output_file file_;
  std::atomic<int> error_{0};  // set on the thread whose write failed
  written_outputs* written_ = nullptr;
  std::optional<platform::file_identity> made_;  // the temporary, as written_ notes it once in place
  bool existed_ = false;                         // a file had the output's name when it was examined
  bool clashed_ = false;
  bool flush_on_close_ = true;
  bool taken_ = false;
};

// A preview that goes nowhere: for --quiet, for an import file on standard
// output, and for a batch.
class no_preview final : public byte_writer {
 public:
  [[nodiscard]] bool write(std::string_view) override { return true; }
};

// The console. A stream closed when the tool started fails every write,
// as a full one does: what went to the filler put in its place would
// reach no one, and an answer that is the whole outcome (--help) must not
// pass for given. Once a write to it has failed, it writes nothing more and
// every later write fails at once: the console is only for reading along, and
// a full or vanished one must not slow or stop the conversion. Once an
// interrupt is noted (platform::defer_interrupts), each write goes as far
// as it will without a long wait (platform::write_promptly), so that a
// stalled console cannot hold up the run's end.
class console_writer final : public byte_writer {
 public:
  // fd: standard output, or standard error when standard output carries
  // the import file.
  explicit console_writer(int fd = platform::console_fd) : fd_(fd), failed_(platform::stream_closed_at_start(fd)) {}
  [[nodiscard]] bool write(std::string_view data) override;

 private:
  int fd_;
  bool failed_;
};

}  // namespace qvxfer
