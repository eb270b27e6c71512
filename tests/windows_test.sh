#!/usr/bin/env bash
# Runs the Windows build under Wine: the end-to-end suite against the .exe,
# then a comparison with the native build on the sample, a generated
# realistic outline and a set of random byte mixes. Output files must be
# byte-identical; the console must be the native console with its line
# breaks as CR LF; exit statuses must agree.
#
# usage: windows_test.sh NATIVE_BUILD_DIR WINDOWS_BUILD_DIR
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
native=$(cd "$1" && pwd)
windows=$(cd "$2" && pwd)
wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver
exe="$windows/qvxfer.exe"

export WINEPREFIX="$windows/wineprefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="   # no Mono or Gecko prompts
mkdir -p "$WINEPREFIX"
scratch=$(mktemp -d)
trap '"$wineserver" -k 2>/dev/null || true; rm -rf "$scratch"' EXIT

# Wine's server and services inherit the first program's standard output and
# hold it open for seconds after it ends: start them detached first.
"$wineserver" -p
"$wine" "$exe" >/dev/null 2>&1 || true

echo "== end-to-end suite against qvxfer.exe under Wine"
"$native/tests/e2e_tests" --qvxfer="$exe" --runner="$wine" --windows --sample="$root/examples/sample.fil"

echo "== byte-for-byte against the native build"
cd "$scratch"
cp "$root/examples/sample.fil" sample.fil
python3 "$root/bench/gen_outline.py" $((1 << 20)) realistic.fil 7
python3 - <<'PY'
import random
rng = random.Random(2026)
mixes = [b" \r\n\tax\x1a\xff\x00", b"aaaaaaaaaaaaaaaaaaaaaaa\r\n  \t", b"     \r\n\n\nb"]
for i in range(60):
    alphabet = mixes[i % len(mixes)]
    data = bytes(rng.choice(alphabet) for _ in range(rng.randrange(0, 3000)))
    open(f"mix{i:02d}.fil", "wb").write(data)
PY
# Each build runs in a folder of its own, with the same names, so that the
# consoles, which name the files, can be compared whole.
mkdir native windows
checked=0
for input in *.fil; do
  set +e
  (cd native && "$native/qvxfer" "../$input" out.vel > console.log); native_status=$?
  (cd windows && "$wine" "$exe" "../$input" out.vel > console.log 2> errors.log); windows_status=$?
  set -e
  python3 -c 'import sys; sys.stdout.buffer.write(open(sys.argv[1], "rb").read().replace(b"\n", b"\r\n"))' \
    native/console.log > expected.log
  if [ "$native_status" != "$windows_status" ] || ! cmp -s native/out.vel windows/out.vel ||
     ! cmp -s expected.log windows/console.log || [ -s windows/errors.log ]; then
    echo "FAIL: $input: status $native_status vs $windows_status" >&2
    cmp native/out.vel windows/out.vel >&2 || true
    cmp expected.log windows/console.log >&2 || true
    exit 1
  fi
  checked=$((checked + 1))
done
echo "$checked inputs: output files, consoles and statuses agree"
