#!/usr/bin/env bash
# Counts how many lines take each conversion path when the fuzz corpus is
# replayed: builds the replay with gcov instrumentation and reads the counts
# of the lines where each path begins a line.
#
# usage: fuzz/path_counts.sh [CORPUS_DIR]      (default fuzz/corpus)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
corpus=${1:-$root/fuzz/corpus}
build=$(mktemp -d)
trap 'rm -rf "$build"' EXIT
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS=--coverage >/dev/null
cmake --build "$build" --target convert_fuzz_replay >/dev/null
"$build/fuzz/convert_fuzz_replay" "$corpus"
cd "$build/src/CMakeFiles/outline_convert.dir/converter"
gcov -o . outline_convert.cpp.gcda >/dev/null
# Each path ends its line's setup with lines_.begin_line(heading); their
# order in the file is the window path, then the general path.
grep -E 'lines_\.begin_line\(heading\);' outline_convert.cpp.gcov |
  awk -F: '{gsub(/ /, "", $1); n[NR] = $1}
           END {printf "lines begun by the window path: %s, by the general path: %s\n", n[1], n[2]}'
