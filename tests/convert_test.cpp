// Byte-exact conversion tests: a table of outlines with the import file and
// the console echo each must give, run with the input, output and echo split
// into blocks of many sizes, with every scan kernel this processor runs; the
// reference model checked against the same table; and generated outlines
// checked against the reference.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "block_reader.hpp"
#include "buffer_sizes.hpp"
#include "outline_convert.hpp"
#include "convert_in_parts.hpp"
#include "thread_plan.hpp"
#include "reference_check.hpp"
#include "reference_convert.hpp"
#include "test_streams.hpp"

namespace {

using namespace std::string_literals;
using qvxfer::kernel_paths;
using qvxfer::outline_converter;
using qvxfer::testing::memory_reader;
using qvxfer::testing::pace;
using qvxfer::testing::route;
using qvxfer::testing::string_writer;

struct conversion_case {
  const char* name;
  std::string input;
  std::string output;
  std::string echo;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const conversion_case& c, std::ostream* os) { *os << c.name; }

struct converted {
  int result;
  std::string output;
  std::string echo;
};

// The routes a conversion can take (thread_plan.hpp): one thread reading
// on demand, one thread with the input read ahead on a helper, and in parts
// on two threads, whose parts with the table's small blocks end inside
// its rows.
enum class table_route { one_thread, read_ahead, in_parts };
constexpr table_route every_route[] = {table_route::one_thread, table_route::read_ahead, table_route::in_parts};

const char* route_name(table_route r) {
  switch (r) {
    case table_route::one_thread: return "one thread";
    case table_route::read_ahead: return "read ahead";
    case table_route::in_parts: return "in parts";
  }
  return "?";
}

converted convert(std::string_view input, std::size_t block_size,
                  const kernel_paths& kernel = qvxfer::best_kernel(), table_route by = table_route::one_thread) {
  memory_reader in(input, {}, std::string_view::npos, by == table_route::one_thread ? pace::on_demand : pace::prompt);
  string_writer out;
  string_writer echo;
  const int result =
      by == table_route::in_parts
          ? qvxfer::convert_in_parts(in, out, qvxfer::echo_sink(echo), block_size, kernel)
          : outline_converter(in, out, qvxfer::echo_sink(echo), block_size, kernel, by == table_route::read_ahead)
                .convert_outline();
  return {result, out.text, echo.text};
}

std::string heading_of(std::size_t spaces) { return std::string(spaces, ' ') + "x\r\n"; }

const std::vector<conversion_case> cases = {
    {"empty", "", ".Head 0 \r\n", ".Head 0\n"},
    {"title_crlf", "Title\r\n", ".Head 0 Title\r\n", ".Head 0\nTitle"},
    {"title_no_break", "Title", ".Head 0 Title\r\n", ".Head 0\nTitle"},
    {"title_lone_cr", "Title\r", ".Head 0 Title\r\n\r\n", ".Head 0\nTitle\n"},
    {"heading", "Title\r\n  Sub\r\n", ".Head 0 Title\r\n.HEAD 2 Sub\r\n", ".Head 0\nTitle\n.HEAD 2 Sub"},
    {"tab_between_text_lines", "T\r\nb1\r\nb2\r\n", ".Head 0 T\r\nb1\t\r\nb2\r\n", ".Head 0\nT\nb1\nb2"},
    {"no_tab_around_headings", "T\r\n  H\r\none\r\ntwo\r\n  H2\r\n",
     ".Head 0 T\r\n.HEAD 2 H\r\none\t\r\ntwo\r\n.HEAD 2 H2\r\n",
     ".Head 0\nT\n.HEAD 2 H\none\ntwo\n.HEAD 2 H2"},
    {"empty_line_is_text", "T\r\n  H\r\n\r\nx\r\n", ".Head 0 T\r\n.HEAD 2 H\r\n\t\r\nx\r\n",
     ".Head 0\nT\n.HEAD 2 H\n\nx"},
    {"final_lone_cr_after_text", "T\r\nb1\r\nb2\r", ".Head 0 T\r\nb1\t\r\nb2\t\r\n\r\n",
     ".Head 0\nT\nb1\nb2\n"},
    {"final_lone_cr_after_heading", "T\r\n  H\r", ".Head 0 T\r\n.HEAD 2 H\r\n\r\n",
     ".Head 0\nT\n.HEAD 2 H\n"},
    {"first_line_heading", "  H\r\n", ".Head 0 .HEAD 2 H\r\n", ".Head 0\n.HEAD 2 H"},
    {"text_after_first_heading_is_not_title", "  H\r\na\r\nb\r\n",
     ".Head 0 .HEAD 2 H\r\na\t\r\nb\r\n", ".Head 0\n.HEAD 2 H\na\nb"},
    {"lf_only_lines_are_one_line", "T\n  H\n", ".Head 0 T\n  H\n\r\n", ".Head 0\nT\n  H\n"},
    {"spaces_only_line", "T\r\n   \r\n", ".Head 0 T\r\n.HEAD 3 \r\n", ".Head 0\nT\n.HEAD 3 "},
    {"spaces_then_end", "T\r\n  ", ".Head 0 T\r\n.HEAD 2 \r\n", ".Head 0\nT\n.HEAD 2 "},
    {"leading_lfs_dropped", "\n\nT", ".Head 0 T\r\n", ".Head 0\nT"},
    {"lone_lf", "\n", ".Head 0 \r\n", ".Head 0"},
    {"many_lfs_then_end", "T\r\n\n\n\n", ".Head 0 T\r\n", ".Head 0\nT"},
    {"ctrl_z_is_data", "T\r\n\x1a", ".Head 0 T\r\n\x1a\r\n", ".Head 0\nT\n\x1a"},
    {"leading_tab_is_text", "\tx\r\n", ".Head 0 \tx\r\n", ".Head 0\n\tx"},
    {"only_spaces_count", "T\r\n \tx\r\n", ".Head 0 T\r\n.HEAD 1 \tx\r\n", ".Head 0\nT\n.HEAD 1 \tx"},
    {"cr_cr_lf", "T\r\r\n", ".Head 0 T\r\n\r\n", ".Head 0\nT\n"},
    {"empty_title", "\r\nbody\r\n", ".Head 0 \r\nbody\r\n", ".Head 0\n\nbody"},
    {"every_byte_kind_copied", "T\r\n\0\xff\x1a\tz\x80 \r\n"s, ".Head 0 T\r\n\0\xff\x1a\tz\x80 \r\n"s,
     ".Head 0\nT\n\0\xff\x1a\tz\x80 "s},
    {"lf_inside_line", "a\nb\r\n", ".Head 0 a\nb\r\n", ".Head 0\na\nb"},
    {"two_digit_level", "T\r\n" + heading_of(10), ".Head 0 T\r\n.HEAD 10 x\r\n", ".Head 0\nT\n.HEAD 10 x"},
    {"indent_past_16_bits", "T\r\n" + heading_of(40000), ".Head 0 T\r\n.HEAD 40000 x\r\n",
     ".Head 0\nT\n.HEAD 40000 x"},
    {"indent_past_unsigned_16_bits", "T\r\n" + heading_of(70000), ".Head 0 T\r\n.HEAD 70000 x\r\n",
     ".Head 0\nT\n.HEAD 70000 x"},
};

class conversion_table
    : public ::testing::TestWithParam<std::tuple<conversion_case, std::size_t, const kernel_paths*>> {};

TEST_P(conversion_table, converts_byte_exactly_on_every_route) {
  const auto& [c, block_size, kernel] = GetParam();
  for (table_route by : every_route) {
    SCOPED_TRACE(route_name(by));
    converted got = convert(c.input, block_size, *kernel, by);
    EXPECT_EQ(got.result, 0);
    EXPECT_EQ(got.output, c.output);
    EXPECT_EQ(got.echo, c.echo);
  }
}

INSTANTIATE_TEST_SUITE_P(
    all, conversion_table,
    ::testing::Combine(::testing::ValuesIn(cases),
                       ::testing::Values(std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{7},
                                         std::size_t{100}, qvxfer::sizes::default_block),
                       ::testing::ValuesIn(qvxfer::supported_kernels())),
    [](const auto& info) {
      return std::string(std::get<0>(info.param).name) + "_block" + std::to_string(std::get<1>(info.param)) +
             "_" + std::string(std::get<2>(info.param)->name);
    });

// The oracle used for everything the table does not list must itself agree
// with the table.
class reference_model_table : public ::testing::TestWithParam<conversion_case> {};

TEST_P(reference_model_table, agrees) {
  const conversion_case& c = GetParam();
  auto ref = qvxfer::reference::convert(c.input);
  EXPECT_EQ(ref.output, c.output);
  EXPECT_EQ(ref.echo, c.echo);
}

INSTANTIATE_TEST_SUITE_P(all, reference_model_table, ::testing::ValuesIn(cases),
                         [](const auto& info) { return std::string(info.param.name); });

// Reading ahead is decided before the first read: with it, every block is
// read on the helper; without it, none is.
TEST(read_ahead, only_where_decided) {
  const std::string input(1000, 'x');
  for (bool ahead : {false, true}) {
    memory_reader in(input, {}, std::string_view::npos, pace::prompt);
    string_writer out;
    string_writer echo;
    EXPECT_EQ(outline_converter(in, out, qvxfer::echo_sink(echo), 7, qvxfer::best_kernel(), ahead).convert_outline(), 0);
    EXPECT_EQ(in.read_elsewhere(), ahead);
    EXPECT_EQ(out.text, qvxfer::reference::convert(input).output);
  }
}

// Where a second thread goes is decided from the streams, the thread
// budget and the input's size, before anything is read: a pipe or terminal
// is never read ahead (its writer may keep a read waiting), and a short
// input or a budget of one thread costs no thread.
TEST(thread_plan, a_second_thread_only_where_it_can_pay) {
  const std::size_t block = qvxfer::sizes::default_block;
  const std::size_t part = qvxfer::sizes::read_limit(block);
  struct plan_case {
    const char* what;
    pace how;
    bool out_prompt;
    std::size_t size;
    unsigned threads;
    qvxfer::conversion_plan expected;
  };
  const plan_case plan_cases[] = {
      {"file into file, exactly one part", pace::prompt, true, part, 2, {true, false, false}},
      {"file into file, a byte past one part", pace::prompt, true, part + 1, 2, {true, true, false}},
      {"file into file, one thread", pace::prompt, true, part + 1, 1, {true, false, false}},
      {"file into pipe, one block", pace::prompt, false, block, 2, {false, false, false}},
      {"file into pipe, past one block", pace::prompt, false, block + 1, 2, {false, false, true}},
      {"file into pipe, one thread", pace::prompt, false, block + 1, 1, {false, false, false}},
      {"pipe into file", pace::on_demand, true, block * 4, 2, {false, false, false}},
  };
  for (const plan_case& c : plan_cases) {
    const std::string input(c.size, 'x');
    memory_reader in(input, {}, std::string_view::npos, c.how);
    string_writer out;
    out.prompt = c.out_prompt;
    const qvxfer::conversion_plan got = qvxfer::plan_conversion(in, out, c.threads, block);
    EXPECT_EQ(got.in_parts, c.expected.in_parts) << c.what;
    EXPECT_EQ(got.second_worker, c.expected.second_worker) << c.what;
    EXPECT_EQ(got.read_ahead, c.expected.read_ahead) << c.what;
  }
}

// A batch's outlines side by side, one thread each, as many at once as the
// cores or as -j asks (jobs, 0 where not given), never more than there are
// outlines nor than most_outlines_at_once; a batch of one outline converts
// as the two-name form does.
TEST(thread_plan, a_batch_shares_the_cores_or_the_jobs_asked_for) {
  struct share_case {
    unsigned cores;
    std::size_t outlines;
    unsigned jobs;
    unsigned workers;
    unsigned threads_per_outline;
  };
  const share_case share_cases[] = {
      {2, 1, 0, 1, 2},    {2, 0, 0, 1, 2},       {8, 3, 0, 3, 1},    {2, 2000, 0, 2, 1},
      {0, 5, 0, 1, 1},    {8, 2000, 1, 1, 1},    {8, 2000, 3, 3, 1}, {2, 2000, 16, 16, 1},
      {8, 5, 100, 5, 1},  {8, 1, 1, 1, 2},       {8, 1, 4, 1, 2},
      {8, 2000, 256, 256, 1}, {8, 2000, 257, 256, 1}, {8, 2000, 4000000000u, 256, 1},
  };
  for (const share_case& c : share_cases) {
    const qvxfer::thread_share got = qvxfer::share_threads(c.cores, c.outlines, c.jobs);
    EXPECT_EQ(got.workers, c.workers) << c.cores << " cores, " << c.outlines << " outlines, -j " << c.jobs;
    EXPECT_EQ(got.threads_per_outline, c.threads_per_outline)
        << c.cores << " cores, " << c.outlines << " outlines, -j " << c.jobs;
    EXPECT_FALSE(got.lowered_from.has_value());
  }
}

// No more outlines at once than the free descriptors hold, three each
// after the one kept for the flushes, one at least; told (lowered_from)
// only where that is fewer than the cores or -j asked for, and never for a
// batch of one outline. What the outlines leave bounds the folders that
// outputs waiting for their flush may hold, one at least.
TEST(thread_plan, a_batch_converts_no_more_at_once_than_its_free_descriptors_hold) {
  struct descriptor_case {
    unsigned cores;
    std::size_t outlines;
    unsigned jobs;
    std::size_t free_descriptors;
    unsigned workers;
    std::optional<unsigned> lowered_from;
    std::size_t folders_waiting;
  };
  const descriptor_case cases[] = {
      {2, 7, 4, 7, 2, 4u, 1},
      {2, 7, 4, 13, 4, std::nullopt, 1},
      {8, 7, 0, 12, 3, 7u, 1},
      {8, 2000, 0, 6, 1, 8u, 2},
      {2, 7, 4, 1, 1, 4u, 1},
      {2, 7, 4, 0, 1, 4u, 1},
      {2, 2, 4, 3, 1, 2u, 1},
      {2, 7, 2, 7, 2, std::nullopt, 1},
      {2, 7, 4, 12, 3, 4u, 1},
      {2, 7, 4, 14, 4, std::nullopt, 1},
      {2, 7, 2, 10, 2, std::nullopt, 2},
      {2, 7, 2, 100, 2, std::nullopt, 92},
      {2, 1, 4, 0, 1, std::nullopt, qvxfer::descriptors_enough},
      {2, 2000, 300, qvxfer::descriptors_enough, 256, std::nullopt, qvxfer::descriptors_for_folders - 255},
  };
  for (const descriptor_case& c : cases) {
    const qvxfer::thread_share got = qvxfer::share_threads(c.cores, c.outlines, c.jobs, c.free_descriptors);
    SCOPED_TRACE(std::to_string(c.outlines) + " outlines, -j " + std::to_string(c.jobs) + ", " +
                 std::to_string(c.free_descriptors) + " descriptors free");
    EXPECT_EQ(got.workers, c.workers);
    EXPECT_EQ(got.lowered_from, c.lowered_from);
    EXPECT_EQ(got.folders_waiting, c.folders_waiting);
  }
}

// How a generated test converts its outline number `round`: with the next
// of its block sizes and of its chunkings, and, where it asks for that,
// every other outline read ahead.
struct round_plan {
  std::vector<std::size_t> block_sizes;
  std::vector<std::vector<std::size_t>> chunkings;
  bool read_every_other_ahead;
};

::testing::AssertionResult agrees_with_reference(const round_plan& plan, int round, std::string_view input,
                                                 const kernel_paths& kernel) {
  const auto at = static_cast<std::size_t>(round);
  const std::size_t block_size = plan.block_sizes[at % plan.block_sizes.size()];
  const pace how = plan.read_every_other_ahead && at % 2 == 1 ? pace::prompt : pace::on_demand;
  std::string difference = qvxfer::testing::difference_from_reference(
      input, block_size, plan.chunkings[at % plan.chunkings.size()], kernel, how);
  if (difference.empty()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "input #" << round << " block " << block_size << ": " << difference;
}

// Generated outlines, converted with each kernel this processor runs.
class generated_outlines : public ::testing::TestWithParam<const kernel_paths*> {};

INSTANTIATE_TEST_SUITE_P(every_kernel, generated_outlines, ::testing::ValuesIn(qvxfer::supported_kernels()),
                         [](const auto& info) { return std::string(info.param->name); });

// Generated outlines from the bytes that matter to the converter, fed in
// irregular chunks so that every boundary falls somewhere in a line, a run of
// spaces or a run of LFs. Nearly all of them take the general path: their
// lines are short and their blocks small; the next test is for the window
// path.
TEST_P(generated_outlines, agree_with_reference_across_chunkings) {
  const kernel_paths& kernel = *GetParam();
  // Byte mixes: every special byte equally often; long text lines (many
  // 16-byte steps between CRs); deep indents (levels of two digits and more).
  const std::string alphabets[] = {" \r\n\tax\x1a\xff"s + '\0', "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\r\n  \t",
                                   "           \r\nab"};
  std::mt19937 rng(20261216);
  const round_plan plan = {{1, 3, 7, 16, 100, 257, qvxfer::sizes::default_block},
                           {{1}, {2}, {3}, {7}, {1, 5, 2, 9}, {64}, {200, 3}, {}},
                           false};
  for (int round = 0; round < 6000; ++round) {
    std::string input(rng() % (round % 2 == 0 ? 600 : 48), '\0');
    const std::string& alphabet = alphabets[round % std::size(alphabets)];
    for (char& ch : input) ch = alphabet[rng() % alphabet.size()];
    ASSERT_TRUE(agrees_with_reference(plan, round, input, kernel));
  }
}

// Whole outlines of line-shaped input, sized around the limits of the
// window path: runs of LFs and of spaces that end just before, at or just
// after a chunk's width; levels 9 and 10, and two-digit ones from the
// openings' table; CRs just inside and just outside
// the line window; and enough lines that many of them meet a block end at
// every offset. Every other outline is read ahead.
TEST_P(generated_outlines, lines_near_the_window_path_limits_agree_with_reference) {
  const kernel_paths& kernel = *GetParam();
  const std::size_t width = kernel.width;
  constexpr std::size_t window = qvxfer::sizes::line_window;
  std::mt19937 rng(1216);
  const std::string text_bytes = "ab\t\x1a\xff\0 "s;
  auto pick = [&rng](std::initializer_list<std::size_t> near, std::size_t spread) {
    std::size_t base = near.begin()[rng() % near.size()];
    return base + rng() % spread;
  };
  const round_plan plan = {{160, 257, 1000, 4096, qvxfer::sizes::default_block},
                           {{}, {1000, 7}, {150, 1, 3}},
                           true};
  for (int round = 0; round < 400; ++round) {
    std::string input;
    while (input.size() < 6000) {
      input.append(rng() % 4 == 0 ? pick({0, width - 2}, 4) : 1, '\n');
      if (rng() % 3 == 0) input.append(pick({1, 8, 10, 20, width - 2}, 4), ' ');
      for (std::size_t n = pick({0, 40, window - 18, window - 3}, 20); n != 0; --n) {
        input += text_bytes[rng() % text_bytes.size()];
      }
      input += '\r';
    }
    ASSERT_TRUE(agrees_with_reference(plan, round, input, kernel));
  }
}

// Runs of short lines, the batch path's work: empty lines, one-byte lines
// and short text up to two chunks long, with headings now and then, of
// levels 1 to 12 and at times up to 70 (two digits, as deep as a batch
// holds, and past it), LF runs of every length up to a little
// past a chunk's width, text that begins or ends with spaces or TABs, and
// stretches of text lines only (its quicker loops) between mixed ones. In
// every other outline nearly every CR is followed by one LF, as in most
// outlines, for the loop that copies that LF. Blocks and reads cut batches
// everywhere, and every other outline is read ahead.
TEST_P(generated_outlines, runs_of_short_lines_agree_with_reference) {
  const kernel_paths& kernel = *GetParam();
  const std::size_t width = kernel.width;
  std::mt19937 rng(64);
  const std::string text_bytes = "xy \t\n\x1a\xff\0"s;
  const round_plan plan = {{100, 160, 333, 4096, qvxfer::sizes::default_block},
                           {{}, {97, 3}, {1000, 1}},
                           true};
  for (int round = 0; round < 400; ++round) {
    std::string input = "Title\r";
    const bool headings = round % 3 != 0;
    const bool cr_lf = round % 2 == 0;
    while (input.size() < 5000) {
      const std::size_t shape = rng() % 16;
      input.append(shape == 0 ? rng() % (width + 3) : cr_lf ? 1 : rng() % 2, '\n');
      if (headings && rng() % 5 == 0) input.append(1 + rng() % (rng() % 4 == 0 ? 70 : 12), ' ');
      for (std::size_t n = shape < 4 ? 0 : shape < 8 ? 1 : rng() % (2 * width + 2); n != 0; --n) {
        input += text_bytes[rng() % text_bytes.size()];
      }
      input += '\r';
    }
    ASSERT_TRUE(agrees_with_reference(plan, round, input, kernel));
  }
}

// Outlines that take the writers' rare paths, each built so that the
// path is reached at the block size it is converted with:
// - a break that does not fit the output buffer's room, which is written
//   by the block writer's large put: 700 short lines put the output about
//   1.4 KB ahead of the input, so that the long line's CR lands one byte
//   before the buffer's end;
// - a line longer than a block plus the spill area, whose copy must drain
//   both outputs as it goes, at a small block size and at the default one.
TEST_P(generated_outlines, outlines_at_the_writers_limits_agree_with_reference) {
  const kernel_paths& kernel = *GetParam();
  std::string large_put = "Title\r";
  for (int i = 0; i < 700; ++i) large_put += "ab\r";
  large_put += std::string(259652, 'x') + "\r  H\r";
  for (int i = 0; i < 100; ++i) large_put += "tail text\r";
  const std::size_t block = qvxfer::sizes::default_block;
  struct limit_case {
    const char* what;
    std::string input;
    std::size_t block_size;
  };
  const limit_case limits[] = {
      {"a break by the large put", large_put, block},
      {"a line of a block and a spill, small blocks", "T\r\n" + std::string(64 + qvxfer::sizes::spill + 100, 'y') + "\r\nz", 64},
      {"a line of a block and a spill", "T\r\n" + std::string(263200, 'y') + "\r\nz", block},
      {"a lone line of a block and a spill", std::string(263200, 'y'), block},
  };
  for (const limit_case& c : limits) {
    for (pace how : {pace::on_demand, pace::prompt}) {
      EXPECT_EQ(qvxfer::testing::difference_from_reference(c.input, c.block_size, {}, kernel, how), "") << c.what;
    }
    EXPECT_EQ(qvxfer::testing::difference_from_reference(c.input, c.block_size, {}, kernel, pace::prompt,
                                                         route::in_parts),
              "")
        << c.what << ", in parts";
  }
}

// Outlines converted in parts on two threads, as a file into a file is:
// every part but the last ends at a CR, so tiny blocks and reads put that
// cut after every kind of line (text, a heading's spaces, an empty line,
// a line of LFs only, before which a part ends after the CR before it) and
// a TAB decision across every cut; lines longer than half a block stop the
// cutting, and the part that meets one takes the rest of the input. Every
// byte mix meets every block size.
TEST_P(generated_outlines, agree_with_reference_in_parts) {
  const kernel_paths& kernel = *GetParam();
  const std::string alphabets[] = {" \r\n\tax"s, "aaaaaaaaaa\r\n  ", "  \r\r\n\nx", "\r"};
  std::mt19937 rng(2612);
  const std::size_t block_sizes[] = {1, 2, 3, 4, 5, 8, 13, 64, 257, qvxfer::sizes::default_block};
  const std::vector<std::size_t> chunkings[] = {{}, {1}, {3, 1, 7}};
  for (int round = 0; round < 3000; ++round) {
    std::string input(rng() % (round % 2 == 0 ? 400 : 40), '\0');
    const std::string& alphabet = alphabets[round % std::size(alphabets)];
    for (char& ch : input) ch = alphabet[rng() % alphabet.size()];
    const std::size_t block = block_sizes[round / std::size(alphabets) % std::size(block_sizes)];
    ASSERT_EQ(qvxfer::testing::difference_from_reference(input, block, chunkings[round % std::size(chunkings)],
                                                         kernel, pace::prompt, route::in_parts),
              "")
        << "input #" << round << " block " << block;
  }
}

// In parts, the reads follow the cutting rule. With blocks of 16 bytes a
// part fills 12, and a line start of up to 8 (half a block) is carried:
// the first part's last CR follows an LF that is text, so it is cut there,
// and the 8 bytes after it, exactly the most that is carried, begin the
// next part, which then asks for 4. A line start of 9 leaves the rest of
// the input to the first part, read in whole blocks; an input of one part
// is read to its end.
TEST(in_parts, reads_follow_the_cutting_rule) {
  class recorded final : public qvxfer::byte_reader {
   public:
    explicit recorded(std::string_view data) : in_(data, {}, std::string_view::npos, pace::prompt) {}
    std::ptrdiff_t read(char* buf, std::size_t size) override {
      asked.push_back(size);  // one read at a time, in the reading turn
      return in_.read(buf, size);
    }
    bool reads_promptly() const override { return true; }
    std::vector<std::size_t> asked;

   private:
    memory_reader in_;
  };
  struct read_case {
    std::string input;
    std::vector<std::size_t> asked;
  };
  constexpr std::size_t block = 16;
  constexpr std::size_t limit = qvxfer::sizes::read_limit(block);  // 12
  constexpr std::size_t carry = qvxfer::sizes::carry_limit(block);  // 8
  static_assert(limit == 12 && carry == 8, "the inputs below are cut for these sizes");
  const read_case cases[] = {
      {"ab\n\rxxxxxxxx\rcd", {limit, limit - carry, 1}},
      {"a\n\rxxxxxxxxx\rcd", {limit, block, block}},
      {"short\r\n", {limit, 5}},
  };
  for (const read_case& c : cases) {
    recorded in(c.input);
    string_writer out;
    string_writer echo;
    EXPECT_EQ(qvxfer::convert_in_parts(in, out, qvxfer::echo_sink(echo), block, qvxfer::best_kernel()), 0);
    EXPECT_EQ(in.asked, c.asked) << c.input;
    EXPECT_EQ(out.text, qvxfer::reference::convert(c.input).output) << c.input;
  }
}

// The block reader hands out what the reader gives, at most a block at a
// time, with zeroed slack after it; then 0 at the end of the input, or -1
// after a failed read. After either, every call says the same without
// reading again: a terminal's end is read once, and a failed medium is not
// tried twice.
TEST(block_reader, hands_out_blocks_then_the_end_or_the_failure_for_good) {
  class counted final : public qvxfer::byte_reader {
   public:
    counted(std::string_view data, std::size_t fail_after) : in_(data, {}, fail_after) {}
    std::ptrdiff_t read(char* buf, std::size_t size) override {
      ++reads;
      return in_.read(buf, size);
    }
    std::size_t reads = 0;

   private:
    memory_reader in_;
  };
  struct reader_case {
    std::string input;
    std::size_t fail_after;
    std::vector<std::ptrdiff_t> results;
    std::size_t reads;  // the reader's calls
  };
  const reader_case cases[] = {
      {"T\r\n  H\r\nx", std::string_view::npos, {4, 4, 1, 0, 0, 0}, 4},
      {"", std::string_view::npos, {0, 0}, 1},
      {"T\r\nbody", 5, {4, 1, -1, -1}, 3},
  };
  constexpr std::size_t slack = 8;
  for (const reader_case& c : cases) {
    counted in(c.input, c.fail_after);
    qvxfer::block_reader reader(in, 4, slack);
    std::string got;
    for (std::ptrdiff_t expected : c.results) {
      const std::ptrdiff_t size = reader.next();
      EXPECT_EQ(size, expected) << c.input;
      if (size > 0) got.append(reader.data(), static_cast<std::size_t>(size));
      const std::size_t data = size > 0 ? static_cast<std::size_t>(size) : 0;
      EXPECT_EQ(std::string(reader.data() + data, slack), std::string(slack, '\0')) << "slack not zeroed";
    }
    EXPECT_EQ(got, c.input.substr(0, std::min(c.input.size(), c.fail_after))) << c.input;
    EXPECT_EQ(in.reads, c.reads) << c.input;
  }
}

// The suites run every kernel that supported() accepts. A kernel whose
// instructions the compiler already targets runs on every processor that
// runs this build, so supported() must accept it here: in a build for
// -march=x86-64-v3, say, a kernel for AVX2 may not be skipped.
TEST(kernels, every_kernel_of_the_target_is_supported) {
  for (const kernel_paths* kernel : qvxfer::built_kernels()) {
    if (kernel->native) {
      EXPECT_TRUE(kernel->supported()) << kernel->name;
    }
  }
  EXPECT_TRUE(qvxfer::built_kernels().back()->native) << "the last kernel must run everywhere";
}

// Each converter carries its own state: a second one starts afresh.
TEST(converter_state, is_per_object) {
  std::string input = "T\r\nb1\r\nb2\r\n";
  EXPECT_EQ(convert(input, 7).output, convert(input, 7).output);
}

}  // namespace
