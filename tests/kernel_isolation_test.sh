#!/usr/bin/env bash
# Checks that the only functions in the converter library that carry
# instructions beyond the target's baseline (AVX's VEX-encoded ones, for
# now) are those built for the kernel that needs them. Any other function
# built that way, an inline function shared with the rest of the tool say,
# could be the copy the linker keeps, and the tool would then fail on
# processors without those instructions.
#
# usage: kernel_isolation_test.sh OBJDUMP LIBRARY KERNEL_NAME BASELINE_KERNEL_NAME
set -euo pipefail
objdump=$1 library=$2 kernel=$3 baseline=$4
# Where the baseline kernel's own code uses them too, the build targets
# those instructions throughout (-march=x86-64-v3, or native on such a
# processor): nothing is to be kept apart, and the check passes.
status=0
"$objdump" -d -C --no-show-raw-insn "$library" | awk -v kernel="${kernel}_kernel" -v baseline="$baseline" '
  /^[0-9a-f]+ <.*>:$/ { name = $0; next }
  # An instruction line: address, colon, then the mnemonic.
  /^ *[0-9a-f]+:\t/ {
    split($0, parts, "\t")
    mnemonic = parts[2]
    sub(/ .*/, "", mnemonic)
    if (mnemonic !~ /^v/ || index(name, kernel) != 0) next
    if (index(name, baseline "_kernel") != 0) whole_target = 1
    if (!(name in reported)) {
      reported[name] = 1
      shared[++count] = "built for " kernel " but shared: " name " (" mnemonic ")"
    }
  }
  END {
    if (whole_target) exit 3
    for (i = 1; i <= count; i++) print shared[i]
    exit count > 0
  }' || status=$?
case $status in
  0) echo "only ${kernel}_kernel code uses its instructions" ;;
  3) echo "the whole build targets ${kernel}_kernel's instructions: nothing to keep apart" ;;
  *) exit 1 ;;
esac
