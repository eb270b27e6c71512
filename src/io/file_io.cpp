// File-backed readers and writers, built on the platform's system calls,
// and the policy for the output, which is the same on every platform:
// refuse the input and a file the user may not write, replace through a
// temporary file where a rename can serve (keeping the output's access
// list, its bytes on the disk before the rename, and the rename before the
// success), else (or where the folder refuses new files for lack of
// permission) write in place, refusing the console's own file.
#include "file_io.hpp"

#include <new>

#include "platform.hpp"

namespace qvxfer {

bool file_reader::open(const char* name) {
  platform::input_facts facts;
  const int fd = platform::open_input(name, facts);
  return adopt(fd, facts);
}

bool file_reader::open_standard_input() {
  const int fd = platform::open_standard_input();
  if (fd == -1) return adopt(fd, {});
  return adopt(fd, platform::examine_input(fd));
}

bool file_reader::adopt(int fd, const platform::input_facts& facts) {
  error_.store(fd == -1 ? platform::last_error() : 0, std::memory_order_relaxed);
  close();
  fd_ = fd;
  prompt_ = facts.prompt;
  size_ = facts.size;
  console_ = facts.console;
  stamp_ = facts.stamp;
  return fd_ != -1;
}

std::ptrdiff_t file_reader::read(char* buf, std::size_t buf_size) {
  const std::ptrdiff_t got = platform::read_some(fd_, buf, buf_size);
  if (got < 0) error_.store(platform::last_error(), std::memory_order_relaxed);
  return got;
}

bool file_reader::changed() const {
  if (!stamp_) return false;
  const std::optional<platform::input_stamp> now = platform::stamp_of(fd_);
  return now && *now != *stamp_;
}

void file_reader::close() {
  // Nothing was written through the input, so a failed close costs nothing.
  if (fd_ != -1) static_cast<void>(platform::close_fd(fd_));
  fd_ = -1;
  prompt_ = false;
  size_.reset();
  console_ = false;
  stamp_.reset();
}

namespace {

// Whether the file open as `fd`, to be written in place, is not one that
// `written` holds already; notes it there.
bool claimed(int fd, written_outputs& written) {
  const std::optional<platform::file_identity> id = platform::identity_of(fd);
  return !id || written.claim(*id);
}

}  // namespace

written_outputs::put_result put_in_place(const platform::output_file& file, written_outputs* written,
                                         const std::optional<platform::file_identity>& made, bool existed) {
  using put_result = written_outputs::put_result;
  const auto put = [&] { return platform::replace_output(file); };
  if (written == nullptr || file.temporary.empty()) return put() ? put_result::put : put_result::failed;
  written_outputs::putting how;
  if (!existed) how.put_new = [&] { return platform::put_new_output(file); };
  how.at_target = [&] { return platform::identity_at_target(file); };
  how.put = put;
  return written->put_in_place(how, made);
}

platform::output_opening file_writer::open(const char* name, const file_reader& input, written_outputs* written) {
  using platform::output_opening;
  // Reopening drops a file the caller has finished with or abandoned.
  abandon();
  error_.store(0, std::memory_order_relaxed);
  written_ = written;
  made_.reset();
  clashed_ = false;
  taken_ = false;
  platform::output_target target = platform::examine_output(name, input.fd());
  if (target.same_as_input) return output_opening::refused;
  for (const int why : {target.unexaminable, target.write_refused}) {
    if (why != 0) {
      error_.store(why, std::memory_order_relaxed);
      return output_opening::refused;
    }
  }
  if (target.replaceable) {
    file_.fd = platform::create_temporary(target, file_);
    if (file_.fd != -1) {
      file_.target = target.path;
      // An access list that cannot be kept fails the outline untouched:
      // written in place instead, a failure would cost the output.
      if (const int why = platform::keep_attributes(target, file_.fd); why != 0) {
        abandon();
        error_.store(why, std::memory_order_relaxed);
        return output_opening::refused;
      }
      file_.folder = std::move(target.folder);
      existed_ = target.existing.has_value();
      if (written_ != nullptr) made_ = platform::identity_of(file_.fd);
      return output_opening::opened;
    }
    // No room, no inode, a quota, no descriptor: writing in place would
    // risk the output on the same fault, so the outline fails untouched.
    const int why = platform::last_error();
    if (!platform::refuses_new_files(why)) {
      error_.store(why, std::memory_order_relaxed);
      return output_opening::refused;
    }
  }
  // Where a rename cannot serve (or the folder refuses a new file for lack
  // of permission), the output itself. It is opened without being emptied,
  // so that nothing is lost before the checks, which are made on the
  // opened files, so that no rename in between can fool them.
  const int fd = platform::open_in_place(target);
  if (fd == -1) {
    failed();
    return output_opening::refused;
  }
  output_opening result = output_opening::opened;
  if (platform::same_file(fd, input.fd())) {
    result = output_opening::refused;
  } else if (platform::console_shares(fd)) {
    // The preview would land in the output: refused before it is emptied.
    result = output_opening::console_in_place;
  } else if (written_ != nullptr && !claimed(fd, *written_)) {
    result = output_opening::written_already;
  } else if (!platform::empty_in_place(fd)) {
    failed();
    result = output_opening::refused;
  }
  if (result != output_opening::opened) {
    static_cast<void>(platform::close_fd(fd));
    return result;
  }
  file_.fd = fd;
  file_.target = name;
  return result;
}

platform::output_opening file_writer::open_standard_output(const file_reader& input) {
  abandon();
  error_.store(0, std::memory_order_relaxed);
  const int fd = platform::open_standard_output();
  if (fd == -1) {
    failed();
    return platform::output_opening::refused;
  }
  if (platform::same_file(fd, input.fd())) {
    static_cast<void>(platform::close_fd(fd));
    return platform::output_opening::refused;
  }
  file_.fd = fd;
  return platform::output_opening::opened;
}

bool file_writer::write(std::string_view data) {
  return platform::write_all(file_.fd, data.data(), data.size()) || failed();
}

// A file that is read promptly, a regular file or a disk, is written so too.
bool file_writer::writes_promptly() const {
  // A temporary file is a regular file: no call is needed to say so.
  return file_.fd != -1 && (!file_.temporary.empty() || platform::reads_promptly(file_.fd));
}

bool file_writer::close() {
  if (file_.fd == -1) return false;
  // A named output's bytes reach the disk before its rename, or before
  // its success is told (standard output has no name, and is not flushed).
  // An output written in place is flushed here even in a group, through
  // the descriptor that wrote it: it may be a device or a FIFO, which the
  // group is not to open again.
  const bool flush = (flush_on_close_ || file_.temporary.empty()) && !file_.target.empty();
  const bool flushed = !flush || platform::flush_file(file_.fd) || failed();
  bool closed = (platform::close_fd(file_.fd) || failed()) && flushed;
  file_.fd = -1;
  return closed;
}

bool file_writer::commit() {
  if (file_.fd != -1) return false;
  const bool renamed = !file_.temporary.empty();
  using put_result = written_outputs::put_result;
  switch (put_in_place(file_, written_, made_, existed_)) {
    case put_result::put: break;
    case put_result::failed: return failed();
    case put_result::clash:
      clashed_ = true;
      return false;
    case put_result::taken:
      taken_ = true;
      error_.store(platform::file_exists_error(), std::memory_order_relaxed);
      return false;
  }
  const std::string target = std::move(file_.target);
  file_ = {};
  // The rename reaches the disk before the success is told. Should that
  // fail, the new output is in place, but may not be after a power cut.
  if (!renamed) return true;
  int why;
  try {
    why = platform::flush_folders({target}).front();
  } catch (const std::bad_alloc&) {
    why = platform::out_of_memory_error();
  }
  if (why == 0) return true;
  error_.store(why, std::memory_order_relaxed);
  return false;
}

closed_output file_writer::hand_over() {
  closed_output output{std::move(file_), written_, made_, existed_};
  file_ = {};
  return output;
}

bool file_writer::failed() {
  // The first failure is the reason: a close after a failed write, say,
  // only follows from it.
  int none = 0;
  error_.compare_exchange_strong(none, platform::last_error(), std::memory_order_relaxed);
  return false;
}

void file_writer::abandon() {
  if (file_.fd != -1) static_cast<void>(close());
  platform::remove_temporary(file_);
  file_ = {};
}

bool console_writer::write(std::string_view data) {
  while (!failed_ && !data.empty()) {
    // After an interrupt the console may be stalled: the run's last words
    // go on from where the interrupt cut them, as far as they will,
    // without holding up its end; what does not go, and all after it, is
    // dropped, so that the console shows no gap.
    if (platform::interruption() != 0) {
      failed_ = platform::write_promptly(fd_, data.data(), data.size()) != data.size();
      break;
    }
    const std::ptrdiff_t put = platform::write_some(fd_, data.data(), data.size());
    if (put > 0) {
      data.remove_prefix(static_cast<std::size_t>(put));
    } else if (put == 0 || platform::interruption() == 0) {
      failed_ = true;
    }
  }
  return !failed_;
}

}  // namespace qvxfer
