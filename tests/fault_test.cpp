// Failure handling: every failed write, flush, close or read must make the
// conversion fail, with nothing written after the failure and the bytes
// before it kept; a failing console must cost nothing.
#include <gtest/gtest.h>

#include <filesystem>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "convert_and_close.hpp"
#include "file_io.hpp"
#include "outline_convert.hpp"
#include "convert_in_parts.hpp"
#include "reference_convert.hpp"
#include "test_streams.hpp"

namespace {

using qvxfer::kernel_paths;
using qvxfer::convert_and_close;
using qvxfer::outline_converter;
using qvxfer::testing::failure;
using qvxfer::testing::memory_reader;
using qvxfer::testing::pace;
using qvxfer::testing::string_writer;

const std::string outline = "Title\r\n  Heading\r\nbody one\r\nbody two\r\n   Deeper\r\nlast\r";

// The failure tests run with every kernel this processor runs: a kernel's
// paths meet a failure each in their own places.
class every_kernel : public ::testing::TestWithParam<const kernel_paths*> {};

INSTANTIATE_TEST_SUITE_P(failing, every_kernel, ::testing::ValuesIn(qvxfer::supported_kernels()),
                         [](const auto& info) { return std::string(info.param->name); });

// With one-byte blocks every piece the converter writes (marker, prefix,
// span, TAB and break) is a write of its own, so failing write N for every N
// reaches each of them; with the input read on demand and read ahead (the
// helper thread then has a read in flight when the conversion stops).
TEST_P(every_kernel, any_failed_write_fails_and_stops_writing) {
  const kernel_paths& kernel = *GetParam();
  const std::string full = qvxfer::reference::convert(outline).output;
  string_writer counter;
  memory_reader counted_in(outline);
  string_writer counted_echo;
  ASSERT_EQ(outline_converter(counted_in, counter, qvxfer::echo_sink(counted_echo), 1, kernel).convert_outline(), 0);
  ASSERT_EQ(counter.text, full);

  for (pace how : {pace::on_demand, pace::prompt}) {
    for (std::size_t fail_at = 1; fail_at <= counter.writes(); ++fail_at) {
      memory_reader in(outline, {}, std::string_view::npos, how);
      string_writer out(fail_at);
      string_writer echo;
      EXPECT_EQ(outline_converter(in, out, qvxfer::echo_sink(echo), 1, kernel).convert_outline(), -1)
          << "write " << fail_at;
      EXPECT_EQ(out.failed_writes(), 1u) << "wrote again after write " << fail_at << " failed";
      EXPECT_LT(out.text.size(), full.size());
      EXPECT_EQ(full.compare(0, out.text.size(), out.text), 0) << "kept bytes differ";
    }
  }
}

TEST(failing_output, failed_final_flush_fails) {
  memory_reader in(outline);
  string_writer out(1);  // with large blocks the final flush is the only write
  string_writer echo;
  EXPECT_EQ(outline_converter(in, out, qvxfer::echo_sink(echo)).convert_outline(), -1);
  EXPECT_EQ(out.writes(), 1u);
}

TEST(failing_output, failed_close_fails_and_close_always_happens) {
  struct close_case {
    std::size_t fail_at;
    bool fail_close;
    int result;
  };
  for (const close_case& c : {close_case{0, false, 0}, close_case{0, true, -1},
                              close_case{1, false, -1}}) {
    memory_reader in(outline);
    string_writer out(c.fail_at, c.fail_close);
    string_writer echo;
    EXPECT_EQ(convert_and_close(in, out, qvxfer::echo_sink(echo)), c.result);
    EXPECT_EQ(out.closes(), 1u);
  }
}

// A read error is not the end of the input: it must not pass for a short
// but complete outline. What was converted before it is still written,
// whether the failed read was made on demand or ahead of need, and whether
// the reader said so by its result or by throwing.
TEST_P(every_kernel, read_error_fails_and_keeps_what_came_before) {
  const kernel_paths& kernel = *GetParam();
  const std::size_t fail_after = outline.find("body two");
  std::string before = qvxfer::reference::convert(outline.substr(0, fail_after)).output;
  before.resize(before.size() - 2);  // the final break the complete conversion would add
  for (failure fails : {failure::returns_error, failure::throws}) {
    for (pace how : {pace::on_demand, pace::prompt}) {
      for (std::size_t block : {std::size_t{1}, std::size_t{5}, std::size_t{7}, qvxfer::sizes::default_block}) {
        memory_reader in(outline, {5}, fail_after, how, fails);
        string_writer out;
        string_writer echo;
        EXPECT_EQ(outline_converter(in, out, qvxfer::echo_sink(echo), block, kernel).convert_outline(), -1);
        EXPECT_EQ(out.text, before) << "block " << block << (fails == failure::throws ? ", thrown" : "");
      }
    }
  }
}

// A read that fails at the start of a line, among its leading LFs or among
// a heading's spaces: the output ends with the line before, and no prefix
// is written for a heading whose level was never known.
TEST_P(every_kernel, read_error_at_the_start_of_a_line_or_inside_its_lead) {
  const kernel_paths& kernel = *GetParam();
  struct cut_case {
    std::string input;
    std::string kept;
  };
  const cut_case cases[] = {
      {"T\r", ".Head 0 T"},
      {"T\r\n\n", ".Head 0 T"},
      {"T\r\n  ", ".Head 0 T\r\n"},
      {"Title\r\n" + std::string(300, ' '), ".Head 0 Title\r\n"},
  };
  for (const cut_case& c : cases) {
    for (std::size_t block : {std::size_t{1}, std::size_t{4}, std::size_t{64}, qvxfer::sizes::default_block}) {
      for (pace how : {pace::on_demand, pace::prompt}) {
        memory_reader in(c.input, {}, c.input.size(), how);
        string_writer out;
        string_writer echo;
        EXPECT_EQ(outline_converter(in, out, qvxfer::echo_sink(echo), block, kernel).convert_outline(), -1)
            << c.input.size() << " bytes, block " << block;
        EXPECT_EQ(out.text, c.kept) << c.input.size() << " bytes, block " << block;
      }
    }
  }
}

// Converted in parts on two threads, as a file into a file is, a failure
// fails the conversion as on one thread. After a failed read, at any byte,
// the output and the echo hold just what one thread would have written.
// After a failed write nothing more is written or echoed, and what was is
// the start of the whole; a failed echo stops the echo only. Small blocks
// make every line a part.
TEST_P(every_kernel, in_parts_a_failure_fails_as_on_one_thread) {
  const kernel_paths& kernel = *GetParam();
  const auto whole = qvxfer::reference::convert(outline);
  for (std::size_t block : {std::size_t{1}, std::size_t{4}, std::size_t{7}}) {
    SCOPED_TRACE("block " + std::to_string(block));
    // A reader that throws inside a part's read has failed as one that
    // says so: it is not the end of the input.
    for (failure fails : {failure::returns_error, failure::throws}) {
      for (std::size_t fail_after = 0; fail_after < outline.size(); ++fail_after) {
        memory_reader one_in(outline, {3}, fail_after, pace::prompt);
        string_writer one_out;
        string_writer one_echo;
        ASSERT_EQ(outline_converter(one_in, one_out, qvxfer::echo_sink(one_echo), block, kernel).convert_outline(),
                  -1);
        memory_reader in(outline, {3}, fail_after, pace::prompt, fails);
        string_writer out;
        string_writer echo;
        EXPECT_EQ(qvxfer::convert_in_parts(in, out, qvxfer::echo_sink(echo), block, kernel), -1) << fail_after;
        EXPECT_EQ(out.text, one_out.text) << "read failing after " << fail_after;
        EXPECT_EQ(echo.text, one_echo.text) << "read failing after " << fail_after;
      }
    }
    string_writer counter;
    {
      memory_reader in(outline, {}, std::string_view::npos, pace::prompt);
      string_writer echo;
      ASSERT_EQ(qvxfer::convert_in_parts(in, counter, qvxfer::echo_sink(echo), block, kernel), 0);
    }
    // A writer that throws has failed too, on whichever thread it is
    // called: the conversion stops, and the process goes on.
    for (failure fails : {failure::returns_error, failure::throws}) {
      for (std::size_t fail_at = 1; fail_at <= counter.writes(); ++fail_at) {
        memory_reader in(outline, {}, std::string_view::npos, pace::prompt);
        string_writer out(fail_at, false, fails);
        string_writer echo;
        EXPECT_EQ(qvxfer::convert_in_parts(in, out, qvxfer::echo_sink(echo), block, kernel), -1) << fail_at;
        EXPECT_EQ(out.failed_writes(), 1u) << "wrote again after write " << fail_at << " failed";
        EXPECT_EQ(whole.output.compare(0, out.text.size(), out.text), 0) << "kept bytes differ";
        EXPECT_EQ(whole.echo.compare(0, echo.text.size(), echo.text), 0) << "echoed bytes differ";
      }
    }
    memory_reader in(outline, {}, std::string_view::npos, pace::prompt);
    string_writer out;
    string_writer echo(1);
    EXPECT_EQ(qvxfer::convert_in_parts(in, out, qvxfer::echo_sink(echo), block, kernel), 0);
    EXPECT_EQ(out.text, whole.output);
    EXPECT_EQ(echo.writes(), 1u) << "echoed again after the console failed";
  }
}

// A break put where the output buffer has room for one byte of it: the
// block writer drains the buffer in the middle of the put, and that drain
// fails. The conversion must stop there, echoing nothing of the break
// (what could not be written is not echoed), on one thread and in parts.
TEST(failing_output, a_drain_that_fails_inside_a_large_put_stops_the_conversion) {
  std::string input = "Title\r";
  for (int i = 0; i < 700; ++i) input += "ab\r";
  input += std::string(259652, 'x') + "\r  H\r";
  const auto whole = qvxfer::reference::convert(input);
  // The echo up to the long line's last byte, before the break that fails.
  const std::string echoed = whole.echo.substr(0, whole.echo.find(".HEAD 2 H") - 1);
  for (bool in_parts : {false, true}) {
    SCOPED_TRACE(in_parts ? "in parts" : "on one thread");
    memory_reader in(input, {}, std::string_view::npos, in_parts ? pace::prompt : pace::on_demand);
    string_writer out(1);
    string_writer echo;
    const int result = in_parts ? qvxfer::convert_in_parts(in, out, qvxfer::echo_sink(echo),
                                                           qvxfer::sizes::default_block, qvxfer::best_kernel())
                                : outline_converter(in, out, qvxfer::echo_sink(echo)).convert_outline();
    EXPECT_EQ(result, -1);
    EXPECT_EQ(out.failed_writes(), 1u);
    // In parts the echo of a part whose output failed is not written at all.
    if (in_parts) {
      EXPECT_EQ(echoed.compare(0, echo.text.size(), echo.text), 0);
    } else {
      EXPECT_EQ(echo.text.size(), echoed.size());
      EXPECT_TRUE(echo.text == echoed) << "the echo went on past the failed write";
    }
  }
}

TEST(failing_echo, conversion_goes_on_and_echo_stops) {
  const std::string full = qvxfer::reference::convert(outline).output;
  for (std::size_t block : {std::size_t{1}, qvxfer::sizes::default_block}) {
    memory_reader in(outline);
    string_writer out;
    string_writer echo(1);
    EXPECT_EQ(outline_converter(in, out, qvxfer::echo_sink(echo), block).convert_outline(), 0);
    EXPECT_EQ(out.text, full);
    EXPECT_EQ(echo.writes(), 1u) << "echoed again after the console failed";
  }
}

// A console that stalls now and then (a non-blocking pipe whose reader
// lags) cuts writes short and refuses others. What reaches it must be the
// start of what was written, with no byte repeated or skipped: after a
// short write the rest follows, and after a refused one nothing more. A
// quick reader makes short writes followed by more room; a slow one, with
// the writer pausing between pieces, makes refusals followed by more room.
TEST(failing_echo, a_stalling_console_gets_the_start_of_the_text) {
  std::string text(4 << 20, '\0');
  for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>(i * 7 % 251);
  struct pacing {
    useconds_t reader_pause;
    std::size_t piece;
    useconds_t writer_pause;
    int rounds;  // a short write followed by more room is a matter of timing: tried often
  };
  for (const pacing& p : {pacing{0, text.size(), 0, 20}, pacing{100, 64 * 1024, 1000, 1}}) {
    for (int round = 0; round < p.rounds; ++round) {
      SCOPED_TRACE("reader pause " + std::to_string(p.reader_pause) + ", round " + std::to_string(round));
      int ends[2];
      ASSERT_EQ(pipe(ends), 0);
      fcntl(ends[1], F_SETFL, O_NONBLOCK);
      std::string received;
      std::thread reader([&] {
        char buf[4096];
        for (ssize_t got; (got = read(ends[0], buf, sizeof buf)) > 0; usleep(p.reader_pause)) {
          received.append(buf, static_cast<std::size_t>(got));
        }
      });
      const int saved_stdout = dup(1);
      dup2(ends[1], 1);
      close(ends[1]);
      qvxfer::console_writer console;
      for (std::size_t at = 0; at < text.size(); at += p.piece) {
        static_cast<void>(console.write(std::string_view(text).substr(at, p.piece)));
        usleep(p.writer_pause);
      }
      dup2(saved_stdout, 1);
      close(saved_stdout);
      reader.join();
      close(ends[0]);
      ASSERT_TRUE(text.compare(0, received.size(), received) == 0) << "the console got other bytes than the start";
    }
  }
}

// Only a file whose reads never wait is read ahead, and only such a file
// is written in parts: a regular file is, a character device (as a
// terminal is) is not.
TEST(file_reader, reads_promptly_only_from_a_regular_file) {
  const std::string regular = ::testing::TempDir() + "qvxfer_prompt_test.fil";
  const std::string output = ::testing::TempDir() + "qvxfer_prompt_test.vel";
  { std::ofstream(regular) << outline; }
  struct prompt_case {
    std::string name;
    bool prompt;
  };
  for (const prompt_case& c : {prompt_case{regular, true}, prompt_case{"/dev/null", false}}) {
    qvxfer::file_reader in;
    ASSERT_TRUE(in.open(c.name.c_str())) << c.name;
    EXPECT_EQ(in.reads_promptly(), c.prompt) << c.name;
  }
  for (const prompt_case& c : {prompt_case{output, true}, prompt_case{"/dev/null", false}}) {
    qvxfer::file_reader no_input;
    qvxfer::file_writer out;
    ASSERT_EQ(out.open(c.name.c_str(), no_input), qvxfer::platform::output_opening::opened) << c.name;
    EXPECT_EQ(out.writes_promptly(), c.prompt) << c.name;
    out.abandon();
  }
  std::remove(regular.c_str());
}

// The descriptors open in this process, as Linux lists them.
std::size_t open_descriptors() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

// A batch opens and closes thousands of files in one process: every way
// out of the file reader and writer releases its descriptor, and a writer
// opened again leaves no temporary file of its first opening.
TEST(file_io, every_way_out_releases_the_descriptor) {
  if (access("/proc/self/fd", R_OK) != 0) GTEST_SKIP() << "needs Linux's /proc/self/fd";
  namespace fs = std::filesystem;
  const fs::path dir = fs::path(::testing::TempDir()) / "qvxfer_descriptors";
  fs::remove_all(dir);
  fs::create_directories(dir);
  const std::string input = (dir / "in.fil").string();
  { std::ofstream(input) << outline; }
  const std::size_t before = open_descriptors();
  auto temporaries = [&] {
    std::size_t count = 0;
    for (const auto& entry : fs::directory_iterator(dir)) count += entry.path().filename().string().front() == '.';
    return count;
  };
  {
    qvxfer::file_reader in;
    ASSERT_TRUE(in.open(input.c_str()));
    in.close();
    EXPECT_EQ(open_descriptors(), before) << "file_reader::close";
  }
  qvxfer::file_reader no_input;
  {
    qvxfer::file_writer out;
    ASSERT_EQ(out.open((dir / "a.vel").c_str(), no_input), qvxfer::platform::output_opening::opened);
    ASSERT_EQ(out.open((dir / "b.vel").c_str(), no_input), qvxfer::platform::output_opening::opened);
    EXPECT_EQ(temporaries(), 1u) << "the first opening's temporary file stayed";
    out.abandon();
    EXPECT_EQ(open_descriptors(), before) << "abandon() of an open writer";
    EXPECT_EQ(temporaries(), 0u);
  }
  {
    // Written in place (it has a second hard link), and refused once open:
    // it is the console's own file.
    const fs::path console = dir / "console.vel";
    { std::ofstream(console) << "log"; }
    fs::create_hard_link(console, dir / "second.vel");
    const int saved = dup(1);
    const int console_fd = open(console.c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(console_fd, 0);
    const std::size_t with_console = open_descriptors();
    dup2(console_fd, 1);
    qvxfer::file_writer out;
    const qvxfer::platform::output_opening opening = out.open(console.c_str(), no_input);
    const std::size_t after = open_descriptors();
    dup2(saved, 1);
    close(saved);
    close(console_fd);
    EXPECT_EQ(opening, qvxfer::platform::output_opening::console_in_place);
    EXPECT_EQ(after, with_console) << "a refused in-place open";
  }
  fs::remove_all(dir);
}

// The real file writer on a device that is always full: the failure shows
// only when the buffered bytes are written, and must still be caught.
TEST(full_device, conversion_to_dev_full_fails) {
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full on this system";
  const std::string big(3 * qvxfer::sizes::default_block, 'x');
  for (const std::string& input : {std::string(), outline, big}) {
    qvxfer::file_reader no_input;
    qvxfer::file_writer out;
    ASSERT_EQ(out.open("/dev/full", no_input), qvxfer::platform::output_opening::opened);
    memory_reader in(input);
    string_writer echo;
    EXPECT_EQ(convert_and_close(in, out, qvxfer::echo_sink(echo)), -1) << input.size() << " bytes";
  }
}

}  // namespace
