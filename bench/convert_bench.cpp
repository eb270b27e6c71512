// In-process benchmark of the converter alone: an outline in memory,
// converted into writers that only count what they get, so that the figures
// show the conversion's own cost without the system's copying; once with
// each scan kernel this processor runs. Each runs by three routes: on one
// thread with the input read on demand; on one thread with the input read
// ahead on the helper thread, as the tool reads a regular file into a pipe;
// and in parts on two threads, as the tool converts a file into a file.
// Only the last two have the converter read input that another core has
// just written, as in the tool: a step that hides load latency may show in
// the first and not in the others.
//
// usage: convert_bench OUTLINE_FILE [Google Benchmark flags]
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "outline_convert.hpp"
#include "convert_in_parts.hpp"
#include "test_streams.hpp"

namespace {

std::string outline;

enum class route { on_demand, read_ahead, in_parts };

void convert(benchmark::State& state, const qvxfer::kernel_paths* kernel, route how) {
  using qvxfer::testing::pace;
  for (auto _ : state) {
    qvxfer::testing::memory_reader in(outline, {}, std::string_view::npos,
                                      how == route::on_demand ? pace::on_demand : pace::prompt);
    qvxfer::testing::counting_writer out;
    qvxfer::testing::counting_writer echo;
    auto block_size = static_cast<std::size_t>(state.range(0));
    benchmark::DoNotOptimize(
        how == route::in_parts
            ? qvxfer::convert_in_parts(in, out, qvxfer::echo_sink(echo), block_size, *kernel)
            : qvxfer::outline_converter(in, out, qvxfer::echo_sink(echo), block_size, *kernel).convert_outline());
    benchmark::DoNotOptimize(out.bytes);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * outline.size()));
}
}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (argc < 2) {
    std::fprintf(stderr, "usage: convert_bench OUTLINE_FILE [benchmark flags]\n");
    return 2;
  }
  std::ifstream file(argv[1], std::ios::binary);
  outline.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  for (const qvxfer::kernel_paths* kernel : qvxfer::supported_kernels()) {
    struct named_route {
      route how;
      const char* name;
    };
    for (const named_route r : {named_route{route::on_demand, "convert_outline/{}"},
                                named_route{route::read_ahead, "convert_outline/{}/read_ahead"},
                                named_route{route::in_parts, "convert_in_parts/{}"}}) {
      std::string name = r.name;
      name.replace(name.find("{}"), 2, kernel->name);
      benchmark::RegisterBenchmark(name.c_str(), convert, kernel, r.how)
          ->Unit(benchmark::kMillisecond)
          ->Arg(16 << 10)
          ->Arg(64 << 10)
          ->Arg(qvxfer::sizes::default_block)
          ->Arg(1 << 20);
    }
  }
  benchmark::RunSpecifiedBenchmarks();
  return 0;
}
