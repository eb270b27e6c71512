#!/usr/bin/env bash
# Benchmark of a batch: two trees of outlines (bench/gen_tree.py), each
# converted by 'qvxfer -d' beside 'cp -r' of the same tree, on tmpfs, the
# ratio printed beside its aim: "small", 2,000 outlines of 4 to 32 KiB, one
# of 1 MiB in every 40, in 200 folders (aim: at most 0.7 of cp's time);
# "large", 2,500 outlines, one of 2 MB in every 50, where large outlines
# hold most of the bytes (aim: at most 0.8). TREES=small (or large) runs
# one of them.
#
# Each command is timed alone: the removal of its last output runs before
# it, off the clock (interleave.py --before), and the two commands take
# turns, round after round. The README's loop of one qvxfer per outline
# (find | xargs -P, one per core) runs once first, timed on its own: its
# tree is the known-good conversion that every round of 'qvxfer -d' must
# match byte for byte, and the benchmark fails where one does not (or where
# cp's copy differs from the tree). Then, where strace is installed, the
# system calls of one run of each, for each outline.
#
# usage: bench/batch_bench.sh [WORK_DIR]
#   RUNS (default 11) sets the rounds; CPUS=0,1 pins every command to those
#   cores (taskset), to model a smaller machine; BASELINE=path/to/qvxfer
#   times another build's 'qvxfer -d' in the same rounds, checked alike. Without WORK_DIR, the tree
#   is made in a fresh folder on /dev/shm and removed at the end; a given
#   WORK_DIR keeps its tree for the next run, and loses only the outputs.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
runs=${RUNS:-11}
cpus=${CPUS:-}
baseline=${BASELINE:+$(realpath "$BASELINE")}
if [ $# -ge 1 ]; then
  work=$1
  mkdir -p "$work"
  trap 'rm -rf "$work/cp.out" "$work/batch.out" "$work/base.out" "$work/loop.out" "$work/strace.out"' EXIT
else
  shm=/dev/shm
  [ -d "$shm" ] || shm=${TMPDIR:-/tmp}
  work=$(mktemp -d "$shm/qvxfer-batch-XXXXXX")
  trap 'rm -rf "$work"' EXIT
fi
make -C "$root" build >/dev/null
qvxfer="$root/build/qvxfer"
cd "$work"
# Every command runs on the cores of CPUS, if given; the timer too, whose
# children inherit them, so that no taskset is on the clock.
pinned() { if [ -n "$cpus" ]; then taskset -c "$cpus" "$@"; else "$@"; fi; }

# Times one tree: bench_tree TREE AIM [gen_tree.py's arguments after ROOT].
bench_tree() {
  local tree=$1 aim=$2
  shift 2
  [ -d "$tree" ] || python3 "$root/bench/gen_tree.py" "$tree" "$@"
  local outlines
  outlines=$(find "$tree" -name '*.fil' | wc -l)
  echo "== $tree: $outlines outlines, $(du -sh "$tree" | cut -f1), $runs rounds, cores: ${cpus:-all $(nproc)}"

  # The README's loop, over a tree, writing beside each other as -d does; a
  # failed outline fails xargs, and so the benchmark.
  cat > loop.sh <<LOOP
rm -rf loop.out
find $tree -name '*.fil' -print0 | xargs -0 -n 1 -P "\$(nproc)" sh -c '
  out=loop.out/\${1#$tree/}; mkdir -p "\${out%/*}"
  exec $qvxfer -q "\$1" "\${out%.fil}.vel" >/dev/null' sh
LOOP
  # The last run's output of 'qvxfer -d' (in the folder given), if any,
  # checked against the loop's, then removed.
  cat > check.sh <<'CHECK'
if [ -e "$1" ] && ! diff -r "$1" loop.out >/dev/null; then
  echo "qvxfer -d: its output $1 differs from the loop's" >&2
  exit 1
fi
rm -rf "$1"
CHECK
  local start loop_ms
  start=$(date +%s%N)
  pinned sh loop.sh
  loop_ms=$((($(date +%s%N) - start) / 1000000))

  # Standard error a pipe, as in a script or CI, so that no progress line is
  # drawn where the benchmark is run from a terminal.
  pinned python3 "$root/bench/interleave.py" "$runs" 1 "$tree.json" \
    --before "cp-r=rm -rf cp.out" "cp-r=cp -r $tree cp.out" \
    --before "qvxfer-d=sh check.sh batch.out" "qvxfer-d=$qvxfer -d batch.out $tree" \
    ${baseline:+--before "baseline=sh check.sh base.out" "baseline=$baseline -d base.out $tree"} 2>&1 | cat >&2
  sh check.sh batch.out
  [ -z "$baseline" ] || sh check.sh base.out
  diff -r "$tree" cp.out >/dev/null || { echo "cp -r: its copy differs from the tree" >&2; exit 1; }
  rm -rf cp.out loop.out
  echo "outputs: every round of qvxfer -d matches the loop's, byte for byte"
  python3 - "$tree.json" "$loop_ms" "$aim" <<'PY'
import json, statistics, sys
times = json.load(open(sys.argv[1]))
median = {name: {key: statistics.median(t[key]) for key in t} for name, t in times.items()}
for name, m in median.items():
    print(f"{name:10s} median {m['wall'] * 1000:7.1f} ms  (user {m['user'] * 1000:6.1f} ms, "
          f"system {m['system'] * 1000:6.1f} ms)")
loop = int(sys.argv[2]) / 1000
print(f"loop       one run {loop * 1000:8.0f} ms")
print(f"qvxfer -d / cp -r: {median['qvxfer-d']['wall'] / median['cp-r']['wall']:.2f}   (aim: at most {sys.argv[3]})")
if "baseline" in median:
    print(f"baseline / cp -r:  {median['baseline']['wall'] / median['cp-r']['wall']:.2f}")
print(f"loop / qvxfer -d:  {loop / median['qvxfer-d']['wall']:.0f}")
PY
}

trees=${TREES:-small large}
for tree in $trees; do
  case $tree in
    small) bench_tree small 0.7 ;;
    large) bench_tree large 0.8 2500 200 1 50 2000000 ;;
    *) echo "unknown tree $tree (small or large)" >&2; exit 1 ;;
  esac
done

command -v strace >/dev/null || exit 0
tree=${trees%% *}
outlines=$(find "$tree" -name '*.fil' | wc -l)
echo "== system calls for each outline of $tree, one run each under strace -f -c"
rm -rf strace.out
pinned strace -f -c -o cp.strace cp -r "$tree" strace.out
rm -rf strace.out
pinned strace -f -c -o qvxfer.strace "$qvxfer" -d strace.out "$tree" >/dev/null
rm -rf strace.out
python3 - cp.strace qvxfer.strace "$outlines" <<'PY'
import sys

def calls(path):
    counts = {}
    for line in open(path):
        fields = line.split()
        if len(fields) >= 5 and fields[0][0].isdigit() and fields[3].isdigit():
            counts[fields[-1]] = int(fields[3])
    return counts

cp, qvxfer, outlines = calls(sys.argv[1]), calls(sys.argv[2]), int(sys.argv[3])
names = sorted((set(cp) | set(qvxfer)) - {"total"},
               key=lambda n: -max(cp.get(n, 0), qvxfer.get(n, 0)))
print(f"{'':18s} {'cp -r':>7s} {'qvxfer -d':>10s}")
for name in names + ["total"]:
    a, b = cp.get(name, 0) / outlines, qvxfer.get(name, 0) / outlines
    if name == "total" or max(a, b) >= 0.05:
        print(f"{name:18s} {a:7.2f} {b:10.2f}")
PY
