#!/usr/bin/env bash
# Counts how many lines take each conversion path when the fuzz corpus is
# replayed, and how many blocks are read ahead: builds the replay with gcov
# instrumentation and reads the counts of the statements where each path
# finishes a line and where a read ahead is asked for.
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
# The execution counts, one a line, of the lines of a .gcov file that match
# a pattern (0 for a line never run).
count() {  # GCOV_FILE PATTERN
  grep -E "$2" "$1" | awk -F: '{gsub(/ /, "", $1); print ($1 ~ /^[0-9]+$/ ? $1 : 0)}'
}
(
  cd "$build/src/CMakeFiles/qvxfer_converter.dir/converter"
  gcov -o . block_reader.cpp.gcda >/dev/null
  echo "blocks read ahead, on the helper thread: $(count block_reader.cpp.gcov 'request_read\(other_\.get\(\)\);')"
)
# The replay converts every input with each kernel this processor runs, so
# each kernel's paths have their own counts, in kernels/<name>/conversion.cpp.
find "$build/src/CMakeFiles/qvxfer_converter.dir" -name 'conversion.cpp.gcda' | sort | while read -r data; do
  kernel=$(basename "$(dirname "$data")")
  cd "$(dirname "$data")"
  gcov -o . "$(basename "$data")" >/dev/null
  # In file order: the batch path converts a batch of CR LF lines eight
  # bytes at a time where it sets "start = last_cr + 1;" (with a kernel
  # that shuffles), or else line by line in a loop that takes its first
  # line where it sets "lf_at = base + first_cr + 1;" and each other one
  # where it sets "lf_at = cr_at + 1;"; its other two loops end a line with
  # "start = cr_at + 1;"; the window path ends its line with
  # "in += cr_at + 1;", the general path begins its line with
  # "c.lines_.begin_line(heading);".
  shuffled=$(count conversion_paths.inl.gcov 'start = last_cr \+ 1;')
  cr_lf_first=$(count conversion_paths.inl.gcov 'lf_at = base \+ first_cr \+ 1;')
  cr_lf_rest=$(count conversion_paths.inl.gcov ' lf_at = cr_at \+ 1;')
  mapfile -t batch < <(count conversion_paths.inl.gcov 'start = cr_at \+ 1;')
  window=$(count conversion_paths.inl.gcov 'in \+= cr_at \+ 1;')
  general=$(count conversion_paths.inl.gcov 'c\.lines_\.begin_line\(heading\);')
  cr_lf=$((cr_lf_first + cr_lf_rest))
  echo "kernel $kernel:"
  echo "  batches of CR LF lines converted eight bytes at a time: $shuffled"
  echo "  lines converted by the batch path's loops: $((cr_lf + batch[0] + batch[1])) (CR LF loop $cr_lf, text-only loop ${batch[0]}, mixed loop ${batch[1]})"
  echo "  lines converted by the window path: $window"
  echo "  lines begun by the general path: $general"
done
