#!/usr/bin/env bash
# Benchmark: converts a generated realistic outline and outlines of extreme
# shapes, and reports wall-time ratios against dd measured in the same run,
# throughput, instructions per input byte (callgrind, stable on a noisy
# machine), peak memory and start-up time.
#
# Every input and output lives on tmpfs (/dev/shm): on ext4 the writeback of
# the previous run's output moves the ratios by up to 2.5 times.
#
# usage: bench/run.sh [WORK_DIR]   (needs hyperfine, valgrind, time and libbenchmark-dev)
# SIZE_MIB (default 256) sets the size of the realistic outline, SHAPE_MIB
# (default 64) that of each shape, RUNS (default 15) the runs per command.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
work=${1:-$(mktemp -d /dev/shm/qvxfer-bench-XXXXXX)}
size_mib=${SIZE_MIB:-256}
shape_mib=${SHAPE_MIB:-64}
runs=${RUNS:-15}
mkdir -p "$work"
for tool in hyperfine valgrind /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "missing $tool (apt-get install hyperfine valgrind time)" >&2; exit 1; }
done

make -C "$root" build >/dev/null
qvxfer="$root/build/qvxfer"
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
# writing to tmpfs, the preview to /dev/null.
ratio_to_dd() {  # INPUT JSON_OUT
  hyperfine --style none -N -w 2 -r "$runs" --output=null --export-json "$2" \
    -n dd "dd if=$1 of=$work/dd.out bs=64k status=none" \
    -n qvxfer "$qvxfer $1 $work/qvxfer.out" >/dev/null
}

echo "== wall time against dd bs=64k, $runs runs each"
ratio_to_dd "$big" big.json
for shape in $shapes; do ratio_to_dd "$shape.fil" "$shape.json"; done
echo "== start-up: 1 KiB outline, 300 runs each"
hyperfine --style none -N -w 20 -r 300 --export-json small.json --output=null \
  -n cat "cat slice-1k.fil" \
  -n qvxfer "$qvxfer slice-1k.fil small.out" >/dev/null

echo "== instructions: 16 MiB slice under callgrind"
valgrind --tool=callgrind --callgrind-out-file=callgrind.out "$qvxfer" slice-16m.fil slice.out \
  >/dev/null 2>callgrind.log
instructions=$(sed -n 's/.*Collected : \([0-9]*\).*/\1/p' callgrind.log)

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

python3 - "$size_mib" "$shape_mib" "$instructions" "$rss_small" "$rss_big" $shapes <<'PY'
import json, statistics, sys
size_mib, shape_mib, instructions, rss_small, rss_big = map(int, sys.argv[1:6])
shapes = sys.argv[6:]
def medians(path):
    return {r["command"]: statistics.median(r["times"]) for r in json.load(open(path))["results"]}
labels = {"one_char": "lines of one character", "empty": "empty lines", "two_digit": "headings of levels 10-99",
          "long_lines": "1000-byte lines", "lf_only": "LF-only text (one long line)", "deep_indent": "1000-space indents"}
print(f"\n| input | qvxfer | dd bs=64k | ratio | target |")
print("|---|---|---|---|---|")
big = medians("big.json")
print(f"| realistic outline, {size_mib} MiB | {big['qvxfer']*1e3:.0f} ms | {big['dd']*1e3:.0f} ms | {big['qvxfer']/big['dd']:.2f} | 1.3 |")
for shape in shapes:
    m = medians(f"{shape}.json")
    print(f"| {labels[shape]}, {shape_mib} MiB | {m['qvxfer']*1e3:.0f} ms | {m['dd']*1e3:.0f} ms | {m['qvxfer']/m['dd']:.2f} | 4 |")
small = medians("small.json")
print(f"\nthroughput, realistic:        {size_mib * 1.048576 / big['qvxfer']:.0f} MB/s")
print(f"start-up ratio to cat, 1 KiB: {small['qvxfer'] / small['cat']:.2f}   (target <= 1.5)")
print(f"instructions per byte:        {instructions / (16 << 20):.2f}   (realistic 16 MiB slice; target <= 3.0)")
print(f"peak RSS, 1 MiB input:        {rss_small} KiB")
print(f"peak RSS, {size_mib} MiB input:      {rss_big} KiB   (target <= 4096, same within 64)")
PY
