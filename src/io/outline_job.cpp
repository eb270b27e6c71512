// The steps of one outline's conversion, on the tool's files.
#include "outline_job.hpp"

#include "convert_and_close.hpp"
#include "platform.hpp"

namespace qvxfer {

namespace {

// The input as the converter sees it when a watch looks on: the same
// bytes, each read told to the watch, which may end the input as a
// failed read.
class watched_reader final : public byte_reader {
 public:
  watched_reader(byte_reader& in, read_watch& watch) : in_(in), watch_(watch) {}

  [[nodiscard]] std::ptrdiff_t read(char* buf, std::size_t buf_size) override {
    const std::ptrdiff_t got = in_.read(buf, buf_size);
    if (got > 0 && !watch_.keep_reading(static_cast<std::size_t>(got))) return -1;
    return got;
  }
  [[nodiscard]] bool reads_promptly() const override { return in_.reads_promptly(); }
  [[nodiscard]] std::optional<std::uint64_t> size() const override { return in_.size(); }

 private:
  byte_reader& in_;
  read_watch& watch_;
};

// A step that failed for `error`: an interrupt that ended a wait is an
// interrupted conversion, which has no reason of its own.
outline_result failure(outline_outcome outcome, int error) {
  if (error != 0 && platform::is_interruption(error) && platform::interruption() != 0) {
    return {outline_outcome::conversion_failed, 0};
  }
  return {outcome, error};
}

}  // namespace

outline_result outline_job::open_input(const std::string& name) {
  const bool opened = names_standard_stream(name) ? input_.open_standard_input() : input_.open(name.c_str());
  if (!opened) return failure(outline_outcome::input_unopenable, input_.error());
  // Kept open, so that the caller can still ask input_shares: the
  // refusal may have no safe place to go either.
  if (input_.is_console()) return {outline_outcome::input_is_console};
  return {outline_outcome::ready};
}

outline_result outline_job::open_output(const std::string& name) {
  using platform::output_opening;
  const output_opening opening =
      names_standard_stream(name) ? output_.open_standard_output(input_) : output_.open(name.c_str(), input_, written_);
  switch (opening) {
    case output_opening::opened: return {outline_outcome::ready};
    case output_opening::console_in_place: return {outline_outcome::output_is_console};
    case output_opening::written_already: return {outline_outcome::output_written_already};
    case output_opening::refused: break;
  }
  return failure(outline_outcome::output_unopenable, output_.error());
}

outline_result outline_job::convert(echo_sink echo, unsigned threads, read_watch* watch) {
  return convert_steps(echo, threads, watch, true);
}

outline_result outline_job::convert_steps(echo_sink echo, unsigned threads, read_watch* watch, bool commit) {
  int result;
  if (watch != nullptr) {
    watched_reader watched(input_, *watch);
    result = convert_and_close(watched, output_, echo, threads);
  } else {
    result = convert_and_close(input_, output_, echo, threads);
  }
  // Looked at once the output is closed, before it takes the output's
  // place: a change at any time until then is seen.
  const bool changed = input_.changed();
  input_.close();
  // Only a complete, closed file, of an input that stayed as it was, takes
  // the output's place.
  if (result == 0 && !changed && !commit) return {outline_outcome::ready};
  if (result == 0 && !changed && output_.commit()) return {outline_outcome::converted};
  if (output_.clashed()) {
    output_.abandon();
    return {outline_outcome::output_written_already};
  }
  if (output_.name_taken()) {
    // A file that came under the name: the output cannot be written there.
    const int error = output_.error();
    output_.abandon();
    return failure(outline_outcome::output_unopenable, error);
  }
  if (changed && output_.error() == 0) {
    // The input's change is the reason, whatever the reads made of it.
    output_.abandon();
    return {outline_outcome::input_changed};
  }
  // The reason is the failed call's, taken before the clean-up: a read's,
  // else a write's, close's or rename's, else the lack of memory (none for
  // a watch that stopped the reads).
  const int error = input_.error() != 0    ? input_.error()
                    : output_.error() != 0 ? output_.error()
                    : result == conversion_out_of_memory ? platform::out_of_memory_error()
                                                         : 0;
  output_.abandon();
  return failure(outline_outcome::conversion_failed, error);
}

}  // namespace qvxfer
