#!/usr/bin/env bash
# Checks that the only functions in the converter library that carry
# instructions beyond the x86-64 baseline (VEX- or EVEX-encoded ones, whose
# mnemonics begin with v) are those built for the kernels taken at run time
# that need them. Any other function built that way, an inline function
# shared with the rest of the tool say, could be the copy the linker keeps,
# and the tool would then fail on processors without those instructions.
#
# usage: kernel_isolation_test.sh OBJDUMP LIBRARY BASELINE_KERNEL RUN_TIME_KERNEL...
set -euo pipefail
objdump=$1 library=$2 baseline=$3
shift 3
# Where the baseline kernel's own code uses them too, the build targets
# those instructions throughout (-march=x86-64-v3, or native on such a
# processor): nothing is to be kept apart, and the check passes.
status=0
"$objdump" -d -C --no-show-raw-insn "$library" | awk -v kernels="$*" -v baseline="$baseline" '
  BEGIN { count = split(kernels, run_time, " ") }
  /^[0-9a-f]+ <.*>:$/ {
    name = $0
    own = 0
    for (i = 1; i <= count; i++) if (index(name, run_time[i] "_kernel") != 0) own = 1
    next
  }
  # An instruction line: address, colon, then the mnemonic.
  /^ *[0-9a-f]+:\t/ {
    split($0, parts, "\t")
    mnemonic = parts[2]
    sub(/ .*/, "", mnemonic)
    if (mnemonic !~ /^v/ || own) next
    if (index(name, baseline "_kernel") != 0) whole_target = 1
    if (!(name in reported)) {
      reported[name] = 1
      shared[++found] = "built for a run-time kernel but shared: " name " (" mnemonic ")"
    }
  }
  END {
    if (whole_target) exit 3
    for (i = 1; i <= found; i++) print shared[i]
    exit found > 0
  }' || status=$?
case $status in
  0) echo "only the code of $* uses their instructions" ;;
  3) echo "the whole build targets the run-time kernels' instructions: nothing to keep apart" ;;
  *) exit 1 ;;
esac
