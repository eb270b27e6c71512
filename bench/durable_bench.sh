#!/usr/bin/env bash
# Benchmark of a batch's durable replacement on a real file system: the
# tree of bench/gen_tree.py (2,000 outlines) converted by 'qvxfer -d' onto
# an XFS image mounted through a loop device, against a build that does not
# flush (BASELINE, the tool before durable replacement) followed by one
# 'sync -f' of the file system, which is the least a durable result costs.
# Both into a new output folder, and both over the output of the last run
# (replacing every output), the commands in turn, round after round
# (interleave.py); medians of wall time. Needs root (losetup, mount) and
# xfsprogs; the image is a sparse file in WORK_DIR (default /var/tmp),
# removed at the end.
#
# usage: BASELINE=path/to/old/qvxfer bench/durable_bench.sh [WORK_DIR]
#   RUNS (default 11) sets the rounds.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
runs=${RUNS:-11}
baseline=$(realpath "${BASELINE:?BASELINE=path/to/a qvxfer that does not flush}")
work=$(mktemp -d "${1:-/var/tmp}/qvxfer-durable-XXXXXX")
make -C "$root" build >/dev/null
qvxfer="$root/build/qvxfer"
cd "$work"
truncate -s 2G xfs.img
mkfs.xfs -q xfs.img
mkdir mnt
device=$(losetup -f --show xfs.img)
trap 'cd /; umount "$work/mnt" 2>/dev/null; losetup -d "$device"; rm -rf "$work"' EXIT
mount "$device" mnt
python3 "$root/bench/gen_tree.py" mnt/tree
sync -f mnt
echo "== $(find mnt/tree -name '*.fil' | wc -l) outlines, $(du -sh mnt/tree | cut -f1), on XFS through $device, $runs rounds"
# new: into a folder removed (and the removal flushed) before each run, off
# the clock; replacing: over the last run's outputs.
python3 "$root/bench/interleave.py" "$runs" 1 durable.json \
  --before "today+sync-new=sh -c 'rm -rf mnt/a && sync -f mnt'" \
  "today+sync-new=sh -c '$baseline -d mnt/a mnt/tree >/dev/null && sync -f mnt'" \
  --before "durable-new=sh -c 'rm -rf mnt/b && sync -f mnt'" "durable-new=$qvxfer -d mnt/b mnt/tree" \
  --before "today+sync-replacing=sync -f mnt" \
  "today+sync-replacing=sh -c '$baseline -d mnt/c mnt/tree >/dev/null && sync -f mnt'" \
  --before "durable-replacing=sync -f mnt" "durable-replacing=$qvxfer -d mnt/d mnt/tree"
diff -r mnt/a mnt/b >/dev/null && diff -r mnt/c mnt/d >/dev/null && diff -r mnt/a mnt/d >/dev/null
echo "outputs: the durable runs match the baseline's, byte for byte"
python3 - durable.json <<'PY'
import json, statistics, sys
times = json.load(open(sys.argv[1]))
median = {name: statistics.median(t["wall"]) for name, t in times.items()}
for name, m in median.items():
    print(f"{name:22s} median {m * 1000:8.1f} ms")
for kind in ("new", "replacing"):
    print(f"durable / today+sync, {kind}: {median['durable-' + kind] / median['today+sync-' + kind]:.2f}")
PY
