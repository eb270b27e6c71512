#!/usr/bin/env bash
# Benchmark: converts a generated realistic outline and reports throughput,
# wall-time ratios against dd and cat measured in the same run, instructions
# per input byte (callgrind, stable on a noisy machine) and peak memory.
#
# usage: bench/run.sh [WORK_DIR]     (needs hyperfine, valgrind and libbenchmark-dev)
# SIZE_MIB (default 256) sets the size of the large outline.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
work=${1:-$(mktemp -d)}
size_mib=${SIZE_MIB:-256}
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

echo "== throughput: $size_mib MiB outline, echo to /dev/null, $runs runs each"
hyperfine --style basic -w 2 -r "$runs" --export-json big.json \
  -n dd "dd if=$big of=dd.out bs=64k status=none" \
  -n cat "cat $big > cat.out" \
  -n qvxfer "$qvxfer $big qvxfer.out > /dev/null" >/dev/null
echo "== start-up: 1 KiB outline, 300 runs each"
hyperfine --style basic -N -w 20 -r 300 --export-json small.json --output=null \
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

python3 - "$size_mib" "$instructions" "$rss_small" "$rss_big" <<'PY'
import json, statistics, sys
size_mib, instructions, rss_small, rss_big = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
def medians(path):
    return {r["command"]: statistics.median(r["times"]) for r in json.load(open(path))["results"]}
big, small = medians("big.json"), medians("small.json")
q = big["qvxfer"]
print(f"median wall time, {size_mib} MiB: qvxfer {q*1e3:.0f} ms, dd {big['dd']*1e3:.0f} ms, cat {big['cat']*1e3:.0f} ms")
print(f"throughput:                {size_mib * 1.048576 / q:.0f} MB/s")
print(f"ratio to dd bs=64k:        {q / big['dd']:.2f}   (target <= 1.5)")
print(f"ratio to cat:              {q / big['cat']:.2f}")
print(f"start-up ratio to cat, 1 KiB: {small['qvxfer'] / small['cat']:.2f}   (target <= 1.5)")
print(f"instructions per byte:     {instructions / (16 << 20):.2f}   (target <= 4)")
print(f"peak RSS, 1 MiB input:     {rss_small} KiB")
print(f"peak RSS, {size_mib} MiB input:   {rss_big} KiB   (target <= 4096, same within 64)")
PY
