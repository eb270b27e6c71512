#!/usr/bin/env bash
# Benchmark of a batch: a tree of outlines (bench/gen_tree.py: 2,000 of 4 to
# 32 KiB, one of 1 MiB in every 40, in 200 folders) converted by
# 'qvxfer -d', beside 'cp -r' of the same tree and the README's loop of one
# qvxfer per outline (find | xargs -P, one per core). The commands run in
# turn, round after round (interleave.py), on tmpfs, each into a fresh
# folder; the report gives the medians and their ratios.
#
# usage: bench/batch_bench.sh [WORK_DIR]   (RUNS, default 11, sets the rounds)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
work=${1:-$(mktemp -d /dev/shm/qvxfer-batch-XXXXXX)}
runs=${RUNS:-11}
make -C "$root" build >/dev/null
qvxfer="$root/build/qvxfer"
mkdir -p "$work" && cd "$work"
[ -d tree ] || python3 "$root/bench/gen_tree.py" tree
echo "== $(find tree -name '*.fil' | wc -l) outlines, $(du -sh tree | cut -f1)"

# The README's loop, over a tree, writing beside each other as -d does.
cat > loop.sh <<LOOP
rm -rf loop.out
find tree -name '*.fil' -print0 | xargs -0 -n 1 -P "\$(nproc)" sh -c '
  out=loop.out/\${1#tree/}; mkdir -p "\${out%/*}"
  $qvxfer -q "\$1" "\${out%.fil}.vel" >/dev/null || echo "failed: \$1"' sh
LOOP
python3 "$root/bench/interleave.py" "$runs" 1 batch.json \
  "cp-r=sh -c 'rm -rf cp.out && cp -r tree cp.out'" \
  "qvxfer-d=sh -c 'rm -rf batch.out && $qvxfer -d batch.out tree'" \
  "loop=sh loop.sh"
python3 - batch.json <<'PY'
import json, statistics, sys
times = json.load(open(sys.argv[1]))
median = {name: statistics.median(t["wall"]) for name, t in times.items()}
for name, m in median.items():
    print(f"{name:10s} median {m * 1000:8.1f} ms")
print(f"qvxfer -d / cp -r: {median['qvxfer-d'] / median['cp-r']:.2f}")
print(f"loop / qvxfer -d:  {median['loop'] / median['qvxfer-d']:.1f}")
PY
# The outputs agree with the loop's, byte for byte.
diff -r batch.out loop.out >/dev/null && echo "outputs: qvxfer -d and the loop agree"
