#!/usr/bin/env bash
# Benchmark: converts a generated realistic outline and outlines of extreme
# shapes, and reports wall-time ratios against dd measured in the same run,
# throughput, instructions per input byte (callgrind, stable on a noisy
# machine), peak memory and start-up time. Where the processor has AVX2,
# which the default build then uses, a build with the SSE2 kernel alone is
# measured beside it.
#
# Every input and output lives on tmpfs (/dev/shm): on ext4 the writeback of
# the previous run's output moves the ratios by up to 2.5 times.
#
# usage: bench/run.sh [WORK_DIR]   (needs hyperfine, valgrind, time and libbenchmark-dev)
# SIZE_MIB (default 256) sets the size of the realistic outline, SHAPE_MIB
# (default 64) that of each shape, RUNS (default 21) the rounds of runs.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
work=${1:-$(mktemp -d /dev/shm/qvxfer-bench-XXXXXX)}
size_mib=${SIZE_MIB:-256}
shape_mib=${SHAPE_MIB:-64}
runs=${RUNS:-21}
mkdir -p "$work"
for tool in hyperfine valgrind /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "missing $tool (apt-get install hyperfine valgrind time)" >&2; exit 1; }
done

make -C "$root" build >/dev/null
qvxfer="$root/build/qvxfer"
sse2=""
if grep -qw avx2 /proc/cpuinfo; then
  make -C "$root" build BUILD=build-sse2 CMAKE_FLAGS="-DQVXFER_SCAN_KERNEL=sse2 -DBUILD_TESTING=OFF" >/dev/null
  sse2="$root/build-sse2/qvxfer"
fi
cd "$work"

big=outline-${size_mib}m.fil
[ -s "$big" ] || python3 "$root/bench/gen_outline.py" $((size_mib << 20)) "$big" 1
head -c $((16 << 20)) "$big" > slice-16m.fil
head -c $((1 << 20)) "$big" > slice-1m.fil
head -c 1024 "$big" > slice-1k.fil
shapes="one_char empty two_digit long_lines lf_only deep_indent"
for shape in $shapes; do
  [ -s "$shape.fil" ] || python3 "$root/bench/gen_shape.py" "$shape" $((shape_mib << 20)) "$shape.fil"
done

# Median wall time of qvxfer over that of dd bs=64k on the same input, both
# writing to tmpfs, the preview to /dev/null; the commands run in turn.
ratio_to_dd() {  # INPUT JSON_OUT
  python3 "$root/bench/interleave.py" "$runs" 2 "$2" \
    "dd=dd if=$1 of=$work/dd.out bs=64k status=none" \
    "qvxfer=$qvxfer $1 $work/qvxfer.out" \
    ${sse2:+"qvxfer-sse2=$sse2 $1 $work/qvxfer.out"}
}

echo "== wall time against dd bs=64k, $runs rounds of the commands in turn"
ratio_to_dd "$big" big.json
for shape in $shapes; do ratio_to_dd "$shape.fil" "$shape.json"; done
echo "== start-up: 1 KiB outline, 300 runs each"
hyperfine --style none -N -w 20 -r 300 --export-json small.json --output=null \
  -n cat "cat slice-1k.fil" \
  -n qvxfer "$qvxfer slice-1k.fil small.out" >/dev/null

echo "== instructions: 16 MiB slice under callgrind"
instructions_of() {  # TOOL
  valgrind --tool=callgrind --callgrind-out-file=callgrind.out "$1" slice-16m.fil slice.out \
    >/dev/null 2>callgrind.log
  sed -n 's/.*Collected : \([0-9]*\).*/\1/p' callgrind.log
}
instructions=$(instructions_of "$qvxfer")
instructions_sse2=$([ -z "$sse2" ] || instructions_of "$sse2")

peak_rss() {  # median of five runs, KiB
  for _ in 1 2 3 4 5; do
    /usr/bin/time -f %M "$qvxfer" "$1" rss.out 2>&1 >/dev/null | tail -n 1
  done | sort -n | sed -n 3p
}
rss_small=$(peak_rss slice-1m.fil)
rss_big=$(peak_rss "$big")

echo "== the conversion alone, in memory (Google Benchmark)"
cmake -S "$root" -B "$root/build-bench" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
  -DQVXFER_BENCH=ON >/dev/null
cmake --build "$root/build-bench" --target convert_bench >/dev/null
"$root/build-bench/convert_bench" slice-16m.fil --benchmark_repetitions=5 \
  --benchmark_report_aggregates_only=true 2>/dev/null | grep -E '^Benchmark|_median'

python3 - "$size_mib" "$shape_mib" "$instructions" "${instructions_sse2:-0}" "$rss_small" "$rss_big" \
  $shapes <<'PY'
import json, statistics, sys
size_mib, shape_mib, instructions, instructions_sse2, rss_small, rss_big = map(int, sys.argv[1:7])
shapes = sys.argv[7:]
def medians(path, key="wall"):
    return {name: statistics.median(times[key]) for name, times in json.load(open(path)).items()}
labels = {"one_char": "lines of one character", "empty": "empty lines", "two_digit": "headings of levels 10-99",
          "long_lines": "1000-byte lines", "lf_only": "LF-only text (one long line)", "deep_indent": "1000-space indents"}
rows = [("big", f"realistic outline, {size_mib} MiB", 1.3)]
rows += [(shape, f"{labels[shape]}, {shape_mib} MiB", 4) for shape in shapes]
with_sse2 = instructions_sse2 != 0
print("\n| input | qvxfer | dd bs=64k | ratio |" + (" SSE2 build | ratio |" if with_sse2 else "") + " target |")
print("|---|---|---|---|" + ("---|---|" if with_sse2 else "") + "---|")
for name, label, target in rows:
    m = medians(f"{name}.json")
    row = f"| {label} | {m['qvxfer']*1e3:.0f} ms | {m['dd']*1e3:.0f} ms | {m['qvxfer']/m['dd']:.2f} |"
    if with_sse2:
        row += f" {m['qvxfer-sse2']*1e3:.0f} ms | {m['qvxfer-sse2']/m['dd']:.2f} |"
    print(row + f" {target} |")
big = medians("big.json")
big_user, big_system = medians("big.json", "user"), medians("big.json", "system")
for name in big:
    print(f"\nrealistic, {name}: user {big_user[name]*1e3:.0f} ms, system {big_system[name]*1e3:.0f} ms", end="")
print()
small = {r["command"]: statistics.median(r["times"]) for r in json.load(open("small.json"))["results"]}
print(f"\nthroughput, realistic:        {size_mib * 1.048576 / big['qvxfer']:.0f} MB/s")
print(f"start-up ratio to cat, 1 KiB: {small['qvxfer'] / small['cat']:.2f}   (target <= 1.5)")
print(f"instructions per byte:        {instructions / (16 << 20):.2f}   (realistic 16 MiB slice; target <= 3.0)")
if with_sse2:
    print(f"  SSE2 build:                 {instructions_sse2 / (16 << 20):.2f}")
print(f"peak RSS, 1 MiB input:        {rss_small} KiB")
print(f"peak RSS, {size_mib} MiB input:      {rss_big} KiB   (target <= 4096, and flat: as for 1 MiB)")
PY
