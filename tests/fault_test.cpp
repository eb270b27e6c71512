// Failure handling: every failed write, flush, close or read must make the
// conversion fail, with nothing written after the failure and the bytes
// before it kept; a failing console must cost nothing.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "file_io.hpp"
#include "outline_convert.hpp"
#include "reference_convert.hpp"
#include "test_streams.hpp"

namespace {

using qvxfer::convert_and_close;
using qvxfer::outline_converter;
using qvxfer::testing::memory_reader;
using qvxfer::testing::pace;
using qvxfer::testing::string_writer;

const std::string outline = "Title\r\n  Heading\r\nbody one\r\nbody two\r\n   Deeper\r\nlast\r";

// With one-byte blocks every piece the converter writes (marker, prefix,
// span, TAB and break) is a write of its own, so failing write N for every N
// reaches each of them; with the input read on demand and read ahead (the
// helper thread then has a read in flight when the conversion stops).
TEST(failing_output, any_failed_write_fails_and_stops_writing) {
  const std::string full = qvxfer::reference::convert(outline).output;
  string_writer counter;
  memory_reader counted_in(outline);
  string_writer counted_echo;
  ASSERT_EQ(outline_converter(counted_in, counter, qvxfer::echo_sink(counted_echo), 1).convert_outline(), 0);
  ASSERT_EQ(counter.text, full);

  for (pace how : {pace::on_demand, pace::prompt}) {
    for (std::size_t fail_at = 1; fail_at <= counter.writes(); ++fail_at) {
      memory_reader in(outline, {}, std::string_view::npos, how);
      string_writer out(fail_at);
      string_writer echo;
      EXPECT_EQ(outline_converter(in, out, qvxfer::echo_sink(echo), 1).convert_outline(), -1) << "write " << fail_at;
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
// whether the failed read was made on demand or ahead of need.
TEST(failing_input, read_error_fails_and_keeps_what_came_before) {
  const std::size_t fail_after = outline.find("body two");
  std::string before = qvxfer::reference::convert(outline.substr(0, fail_after)).output;
  before.resize(before.size() - 2);  // the final break the complete conversion would add
  for (pace how : {pace::on_demand, pace::prompt}) {
    for (std::size_t block : {std::size_t{1}, std::size_t{5}, std::size_t{7}, outline_converter::default_block_size}) {
      memory_reader in(outline, {5}, fail_after, how);
      string_writer out;
      string_writer echo;
      EXPECT_EQ(outline_converter(in, out, qvxfer::echo_sink(echo), block).convert_outline(), -1);
      EXPECT_EQ(out.text, before) << "block " << block;
    }
  }
}

TEST(failing_input, read_error_at_the_start_of_a_line_or_inside_leading_lfs) {
  for (std::string input : {"T\r", "T\r\n\n", "T\r\n  "}) {
    memory_reader in(input, {}, input.size());
    string_writer out;
    string_writer echo;
    EXPECT_EQ(outline_converter(in, out, qvxfer::echo_sink(echo), 1).convert_outline(), -1) << input;
  }
}

TEST(failing_echo, conversion_goes_on_and_echo_stops) {
  const std::string full = qvxfer::reference::convert(outline).output;
  for (std::size_t block : {std::size_t{1}, outline_converter::default_block_size}) {
    memory_reader in(outline);
    string_writer out;
    string_writer echo(1);
    EXPECT_EQ(outline_converter(in, out, qvxfer::echo_sink(echo), block).convert_outline(), 0);
    EXPECT_EQ(out.text, full);
    EXPECT_EQ(echo.writes(), 1u) << "echoed again after the console failed";
  }
}

// Only a file whose reads never wait is read ahead: a regular file is, a
// character device (as a terminal is) is not.
TEST(file_reader, reads_promptly_only_from_a_regular_file) {
  const std::string regular = ::testing::TempDir() + "qvxfer_prompt_test.fil";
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
  std::remove(regular.c_str());
}

// The real file writer on a device that is always full: the failure shows
// only when the buffered bytes are written, and must still be caught.
TEST(full_device, conversion_to_dev_full_fails) {
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full on this system";
  const std::string big(3 * outline_converter::default_block_size, 'x');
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
