#!/usr/bin/env bash
# Runs the Windows build under Wine: the end-to-end suite against the .exe,
# then a comparison with the native build on the sample, a generated
# realistic outline and a set of random byte mixes, then files named in
# several scripts. Output files must be byte-identical; the console must be
# the native console with its line breaks as CR LF; exit statuses must agree.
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
# Wine turns Unix arguments into Windows' wide ones by the locale's
# character set: UTF-8, as a user's terminal would have.
export LC_ALL=C.UTF-8
mkdir -p "$WINEPREFIX"
scratch=$(mktemp -d)
trap '"$wineserver" -k 2>/dev/null || true; rm -rf "$scratch"' EXIT

# Wine's server and services inherit the first program's standard output and
# hold it open for seconds after it ends: start them detached first.
"$wineserver" -p || true  # fails when one already runs for this prefix
"$wine" "$exe" >/dev/null 2>&1 || true

echo "== end-to-end suite against qvxfer.exe under Wine"
"$native/tests/e2e_tests" --qvxfer="$exe" --runner="$wine" --windows --sample="$root/examples/sample.fil"

echo "== byte-for-byte against the native build"
cd "$scratch"
cp "$root/examples/sample.fil" sample.fil
python3 - <<'PY'
import random
rng = random.Random(2026)
# An outline of 1 MiB, several of the converter's blocks, so that it is
# converted in parts: headings of levels 1 to 6 among text lines.
lines = []
size = 0
while size < 1 << 20:
    indent = b" " * rng.randrange(1, 7) if rng.random() < 0.3 else b""
    line = indent + bytes(rng.choice(b"abcdefgh ") for _ in range(rng.randrange(10, 100))) + b"\r\n"
    lines.append(line)
    size += len(line)
open("realistic.fil", "wb").write(b"Title\r\n" + b"".join(lines))
mixes = [b" \r\n\tax\x1a\xff\x00", b"aaaaaaaaaaaaaaaaaaaaaaa\r\n  \t", b"     \r\n\n\nb"]
for i in range(60):
    alphabet = mixes[i % len(mixes)]
    data = bytes(rng.choice(alphabet) for _ in range(rng.randrange(0, 3000)))
    open(f"mix{i:02d}.fil", "wb").write(data)
PY
# Each build runs in a folder of its own, with the same names, so that the
# consoles, which name the files, can be compared whole.
mkdir native windows
# Runs both builds with the same arguments, each in its own folder; they
# must agree on the status, the output file (if any) and the console.
compare_builds() {  # NAME_FOR_MESSAGES OUTPUT_FILE ARGUMENT...
  local label=$1 output=$2
  shift 2
  set +e
  (cd native && "$native/qvxfer" "$@" > console.log); native_status=$?
  (cd windows && "$wine" "$exe" "$@" > console.log 2> errors.log); windows_status=$?
  set -e
  python3 -c 'import sys; sys.stdout.buffer.write(open(sys.argv[1], "rb").read().replace(b"\n", b"\r\n"))' \
    native/console.log > expected.log
  if [ "$native_status" != "$windows_status" ] || ! cmp -s "native/$output" "windows/$output" ||
     ! cmp -s expected.log windows/console.log || [ -s windows/errors.log ]; then
    echo "FAIL: $label: status $native_status vs $windows_status" >&2
    cmp "native/$output" "windows/$output" >&2 || true
    cmp expected.log windows/console.log >&2 || true
    exit 1
  fi
}
checked=0
for input in *.fil; do
  compare_builds "$input" out.vel "../$input" out.vel
  checked=$((checked + 1))
done
echo "$checked inputs: output files, consoles and statuses agree"

echo "== names in several scripts"
"$wine" "$windows/src/windows_file_id_test.exe"
for name in "Ωmega" "Жизнь" "笔记" "📝 notes" "name with spaces"; do
  for side in native windows; do cp sample.fil "$side/$name.fil"; done
  compare_builds "$name" "$name.vel" "$name.fil" "$name.vel"
  grep -q "Conversion successful: <$name.fil> --> <$name.vel>" windows/console.log
  # The same file under a second spelling must be refused, the input kept.
  (cd windows && "$wine" "$exe" "$name.fil" ".\\$name.fil" > console.log) && exit 1
  grep -q "Outputting to <.\\\\$name.fil>" windows/console.log
  [ "$(tail -c 25 windows/console.log)" = "Error opening output file" ]
  cmp sample.fil "windows/$name.fil"
done
echo "5 names: converted as on Linux, named in UTF-8, refused as their own output"

echo "== - as the input and as the output, byte for byte"
# The standard streams are text streams on Windows unless told otherwise:
# CR LF, LF and 0x1A must pass both ways unchanged.
for input in sample.fil realistic.fil mix00.fil mix01.fil mix02.fil; do
  "$native/qvxfer" -q "$input" native.vel > /dev/null
  (cd windows && "$wine" "$exe" -q - from_stdin.vel < "../$input" > /dev/null)
  (cd windows && "$wine" "$exe" -q "../$input" - > to_stdout.vel 2> /dev/null)
  cmp native.vel windows/from_stdin.vel
  cmp native.vel windows/to_stdout.vel
done
echo "5 inputs: - as the input and as the output give the native build's bytes"

echo "== a batch with a pattern the tool expands itself"
# cmd passes "*.fil" on as it is: the tool expands it, through the wide
# calls, in a folder with a Greek name, with a .txt beside the outlines.
mkdir -p "windows/Σημειώσεις" "native/Σημειώσεις"
for side in native windows; do
  cp sample.fil "$side/Σημειώσεις/α.fil"
  cp mix01.fil "$side/Σημειώσεις/b.FIL"
  echo "not an outline" > "$side/Σημειώσεις/readme.txt"
done
(cd windows && "$wine" "$exe" -d out 'Σημειώσεις\*.fil' > console.log 2> errors.log)
(cd native && "$native/qvxfer" -d out Σημειώσεις/*.fil Σημειώσεις/*.FIL > console.log)
cmp native/out/α.vel windows/out/α.vel
cmp native/out/b.vel windows/out/b.vel
[ ! -e windows/out/readme.vel ] && [ ! -s windows/errors.log ]
grep -q "2 converted, 0 failed." windows/console.log
# A pattern that matches nothing is an input that fails.
(cd windows && "$wine" "$exe" -d out 'nothing*.fil' > console.log) && exit 1
grep -q "Failed <nothing\*.fil>: cannot be opened" windows/console.log
echo "*.fil expanded by the tool: the outlines converted as on Linux, the rest left alone"

echo "== an existing output replaced, twice over"
# ReplaceFileW keeps the replaced file's security and times on Windows
# (Wine keeps less); here: the output is replaced, and no temporary stays.
(cd windows && for run in 1 2; do "$wine" "$exe" ../sample.fil again.vel > /dev/null; done)
cmp windows/again.vel native/out/α.vel
if ls -A windows | grep -q '^\.again\.vel\.'; then echo "a temporary file was left" >&2; exit 1; fi
echo "replaced twice, no temporary left"

echo "== refused outputs, reasons and standard error as on Linux"
# An output that is read-only is refused in both forms, and kept.
cp sample.fil windows/ro.fil
mkdir -p windows/ro
for file in windows/ro.vel windows/ro/ro.vel; do printf old > "$file"; chmod 0444 "$file"; done
(cd windows && "$wine" "$exe" ro.fil ro.vel > console.log) && exit 1
[ "$(tail -c 25 windows/console.log)" = "Error opening output file" ]
[ "$(cat windows/ro.vel)" = old ]
(cd windows && "$wine" "$exe" -d ro ro.fil > console.log) && exit 1
grep -q "^Failed <ro.fil>: cannot write <ro\\\\ro.vel>: ." windows/console.log
[ "$(cat windows/ro/ro.vel)" = old ]
[ "$(ls -A windows/ro)" = ro.vel ]
# With "-" as the output, an error goes to standard error, not into the data.
(cd windows && "$wine" "$exe" missing.fil - > got.vel 2> errors.log) && exit 1
[ ! -s windows/got.vel ]
grep -q "^Error opening <missing.fil>" windows/errors.log
# A name of 251 characters: the temporary's name is cut to fit in 255.
long=$(printf 'n%.0s' $(seq 247)).vel
printf old > "windows/$long"
(cd windows && "$wine" "$exe" ../sample.fil "$long" > /dev/null)
cmp "windows/$long" native/out/α.vel
if ls -A windows | grep -q '^\.nnnn'; then echo "a temporary file was left" >&2; exit 1; fi
echo "read-only outputs refused, an error on standard error, a long name replaced"

echo "== a console of its own, as Explorer makes, waits for Enter; cmd's does not"
(cd "$scratch" && python3 "$root/tests/windows_console_test.py" "$wine" "$exe")
