#!/usr/bin/env bash
# Checks that the only functions in the converter library that carry
# instructions beyond the target's baseline (AVX's VEX-encoded ones, for
# now) are those built for the kernel that needs them. Any other function
# built that way, an inline function shared with the rest of the tool say,
# could be the copy the linker keeps, and the tool would then fail on
# processors without those instructions.
#
# usage: kernel_isolation_test.sh OBJDUMP LIBRARY KERNEL_NAME
set -euo pipefail
objdump=$1 library=$2 kernel=$3
"$objdump" -d -C --no-show-raw-insn "$library" | awk -v kernel="${kernel}_kernel" '
  /^[0-9a-f]+ <.*>:$/ { name = $0; next }
  # An instruction line: address, colon, then the mnemonic.
  /^ *[0-9a-f]+:\t/ {
    split($0, parts, "\t")
    mnemonic = parts[2]
    sub(/ .*/, "", mnemonic)
    if (mnemonic ~ /^v/ && index(name, kernel) == 0 && !(name in reported)) {
      reported[name] = 1
      print "built for " kernel " but shared: " name " (" mnemonic ")"
      bad = 1
    }
  }
  END { exit bad }'
echo "only ${kernel}_kernel code uses its instructions"
