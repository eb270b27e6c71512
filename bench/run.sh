#!/usr/bin/env bash
# Benchmark: converts a generated realistic outline and outlines of extreme
# shapes, and reports wall-time ratios against dd measured in the same run,
# throughput, instructions per input byte (callgrind, stable on a noisy
# machine), the CPU time of each thread (bench/thread_times.c), peak memory
# and start-up time. A plain copy that reads on one thread and writes on
# another (bench/copy_floor.c) runs beside the realistic outline: it shows
# what two threads gain on a copy alone on this machine. Where the default
# build takes a kernel at run time, a build with the target's baseline
# kernel alone is measured beside it.
#
# Every input and output lives on tmpfs (/dev/shm): on ext4 the writeback of
# the previous run's output moves the ratios by up to 2.5 times.
#
# usage: bench/run.sh [WORK_DIR]   (needs hyperfine, valgrind, time, cc and libbenchmark-dev)
# SIZE_MIB (default 256) sets the size of the realistic outline, SHAPE_MIB
# (default 64) that of each shape, RUNS (default 21) the rounds of runs.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
work=${1:-$(mktemp -d /dev/shm/qvxfer-bench-XXXXXX)}
size_mib=${SIZE_MIB:-256}
shape_mib=${SHAPE_MIB:-64}
runs=${RUNS:-21}
mkdir -p "$work"
for tool in hyperfine valgrind /usr/bin/time cc; do
  command -v "$tool" >/dev/null || { echo "missing $tool (apt-get install hyperfine valgrind time gcc)" >&2; exit 1; }
done

make -C "$root" build >/dev/null
qvxfer="$root/build/qvxfer"
kernels=$(cmake "$root/build" | sed -n 's/^-- qvxfer scan kernels: //p')
baseline=""
if [ "${kernels//;/}" != "$kernels" ]; then
  make -C "$root" build BUILD=build-baseline CMAKE_FLAGS="-DQVXFER_SCAN_KERNEL=baseline -DBUILD_TESTING=OFF" >/dev/null
  baseline="$root/build-baseline/qvxfer"
fi
echo "== kernels: $kernels"
cd "$work"
cc -O2 -shared -fPIC -o thread_times.so "$root/bench/thread_times.c" -ldl
cc -O2 -pthread -o copy_floor "$root/bench/copy_floor.c"

big=outline-${size_mib}m.fil
[ -s "$big" ] || python3 "$root/bench/gen_outline.py" $((size_mib << 20)) "$big" 1
head -c $((16 << 20)) "$big" > slice-16m.fil
head -c $((1 << 20)) "$big" > slice-1m.fil
head -c 1024 "$big" > slice-1k.fil
shapes="deep_heading empty one_char two_digit long_lines lf_only deep_indent"
for shape in $shapes; do
  [ -s "$shape.fil" ] || python3 "$root/bench/gen_shape.py" "$shape" $((shape_mib << 20)) "$shape.fil"
done

# Median wall time of qvxfer over that of dd bs=64k on the same input, both
# writing to tmpfs, the preview to /dev/null; the commands run in turn.
ratio_to_dd() {  # INPUT JSON_OUT [NAME=COMMAND...]
  local input=$1 json=$2
  shift 2
  python3 "$root/bench/interleave.py" "$runs" 2 "$json" \
    "dd=dd if=$input of=$work/dd.out bs=64k status=none" \
    "qvxfer=$qvxfer $input $work/qvxfer.out" \
    ${baseline:+"qvxfer-baseline=$baseline $input $work/qvxfer.out"} "$@"
}

echo "== wall time against dd bs=64k, $runs rounds of the commands in turn"
ratio_to_dd "$big" big.json "copy-floor=$work/copy_floor $big $work/copy.out"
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
instructions_baseline=$([ -z "$baseline" ] || instructions_of "$baseline")

echo "== CPU time of each thread: realistic outline, 9 runs"
rm -f threads.txt
for _ in 1 2 3 4 5 6 7 8 9; do
  QVXFER_THREAD_TIMES="$work/threads.txt" LD_PRELOAD="$work/thread_times.so" "$qvxfer" "$big" threads.out >/dev/null
done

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

python3 - "$size_mib" "$shape_mib" "$instructions" "${instructions_baseline:-0}" "$rss_small" "$rss_big" \
  $shapes <<'PY'
import json, statistics, sys
size_mib, shape_mib, instructions, instructions_baseline, rss_small, rss_big = map(int, sys.argv[1:7])
shapes = sys.argv[7:]
def medians(path, key="wall"):
    return {name: statistics.median(times[key]) for name, times in json.load(open(path)).items()}
labels = {"one_char": "lines of one character", "empty": "empty lines",
          "deep_heading": "a level-12 heading every other line", "two_digit": "headings of levels 10-99",
          "long_lines": "1000-byte lines", "lf_only": "LF-only text (one long line)", "deep_indent": "1000-space indents"}
# The aims: at most these times dd's.
aims = {"big": 0.8, "deep_heading": 1.5, "empty": 1.5, "one_char": 1.3}
rows = [("big", f"realistic outline, {size_mib} MiB", aims["big"])]
rows += [(shape, f"{labels[shape]}, {shape_mib} MiB", aims.get(shape, 2)) for shape in shapes]
with_baseline = instructions_baseline != 0
print("\n| input | qvxfer | dd bs=64k | ratio |" + (" baseline kernel alone | ratio |" if with_baseline else "") +
      " aim |")
print("|---|---|---|---|" + ("---|---|" if with_baseline else "") + "---|")
for name, label, target in rows:
    m = medians(f"{name}.json")
    row = f"| {label} | {m['qvxfer']*1e3:.0f} ms | {m['dd']*1e3:.0f} ms | {m['qvxfer']/m['dd']:.2f} |"
    if with_baseline:
        row += f" {m['qvxfer-baseline']*1e3:.0f} ms | {m['qvxfer-baseline']/m['dd']:.2f} |"
    print(row + f" {target} |")
big = medians("big.json")
print(f"\nrealistic, two-thread copy (copy_floor): {big['copy-floor']*1e3:.0f} ms, ratio to dd "
      f"{big['copy-floor']/big['dd']:.2f}; qvxfer takes {big['qvxfer']/big['copy-floor']:.2f} times as long")
big_user, big_system = medians("big.json", "user"), medians("big.json", "system")
for name in big:
    print(f"\nrealistic, {name}: user {big_user[name]*1e3:.0f} ms, system {big_system[name]*1e3:.0f} ms", end="")
print()
small = {r["command"]: statistics.median(r["times"]) for r in json.load(open("small.json"))["results"]}
print(f"\nthroughput, realistic:        {size_mib * 1.048576 / big['qvxfer']:.0f} MB/s")
threads = {}
for line in open("threads.txt"):
    name, user, system = line.split()
    threads.setdefault(name, []).append((int(user) / 1e3, int(system) / 1e3))
for name, times in sorted(threads.items()):
    user = statistics.median(t[0] for t in times)
    system = statistics.median(t[1] for t in times)
    print(f"thread {name}: user {user:.0f} ms, system {system:.0f} ms (medians of {len(times)} runs)")
print(f"start-up ratio to cat, 1 KiB: {small['qvxfer'] / small['cat']:.2f}   (target <= 1.0)")
print(f"instructions per byte:        {instructions / (16 << 20):.2f}   (realistic 16 MiB slice, under valgrind)")
if with_baseline:
    print(f"  baseline kernel alone:      {instructions_baseline / (16 << 20):.2f}")
print(f"peak RSS, 1 MiB input:        {rss_small} KiB")
print(f"peak RSS, {size_mib} MiB input:      {rss_big} KiB   (target <= 4096, and flat: as for 1 MiB)")
PY
