// In-process benchmark of the converter alone: a generated outline in
// memory, converted into writers that discard what they get, so that the
// figures show the conversion's own cost without the kernel's copying.
//
// usage: convert_bench OUTLINE_FILE [Google Benchmark flags]
#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>
#include <string>

#include "outline_convert.hpp"

namespace {

std::string outline;

class memory_source final : public qvxfer::byte_reader {
 public:
  explicit memory_source(std::string_view data) : data_(data) {}
  std::ptrdiff_t read(char* buf, std::size_t size) override {
    std::size_t n = std::min(size, data_.size() - pos_);
    std::copy_n(data_.data() + pos_, n, buf);
    pos_ += n;
    return static_cast<std::ptrdiff_t>(n);
  }

 private:
  std::string_view data_;
  std::size_t pos_ = 0;
};

class discard final : public qvxfer::byte_writer {
 public:
  bool write(std::string_view data) override {
    benchmark::DoNotOptimize(data.data());
    return true;
  }
};

void convert_outline(benchmark::State& state) {
  for (auto _ : state) {
    memory_source in(outline);
    discard out;
    discard echo;
    auto block_size = static_cast<std::size_t>(state.range(0));
    benchmark::DoNotOptimize(qvxfer::outline_converter(in, out, echo, block_size).convert_outline());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * outline.size()));
}
BENCHMARK(convert_outline)
    ->Unit(benchmark::kMillisecond)
    ->Arg(16 << 10)
    ->Arg(64 << 10)
    ->Arg(qvxfer::outline_converter::default_block_size)
    ->Arg(1 << 20);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (argc < 2) {
    std::fprintf(stderr, "usage: convert_bench OUTLINE_FILE [benchmark flags]\n");
    return 2;
  }
  std::ifstream file(argv[1], std::ios::binary);
  outline.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  benchmark::RunSpecifiedBenchmarks();
  return 0;
}
