#!/usr/bin/env bash
# CI's release leg: make dist twice, in two clones of HEAD that differ in
# folder, umask, time zone and time, and every artefact compared byte for
# byte; lintian on the package made under umask 002; the checksums; the
# ZIP's qvxfer.exe and the installed one under Wine, against the Linux
# build's output; the installer's and uninstaller's silent modes; and the
# source tarball's make demo and make test in a folder of its own.
#
# usage: .ci/release.sh   (after .ci/run's installs)
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
scratch=$(mktemp -d)
wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver
export WINEPREFIX="$scratch/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
trap '"$wineserver" -k 2>/dev/null || true; rm -rf "$scratch"' EXIT

a="$scratch/a/qvxfer"
b="$scratch/b/elsewhere/qvxfer-clone"
git clone -q "$repo" "$a"
git clone -q "$repo" "$b"
echo "== make dist under umask 022 and TZ=UTC, then under umask 002 and TZ=Asia/Tokyo"
start=$(date +%s)
(cd "$a" && umask 022 && TZ=UTC make dist >/dev/null)
sleep 1  # a later second, at the least
(cd "$b" && umask 002 && TZ=Asia/Tokyo make dist >/dev/null)
echo "two runs of make dist: $(($(date +%s) - start)) s"
(cd "$a/dist" && ls -l)
for f in "$a"/dist/*; do
  cmp "$f" "$b/dist/$(basename "$f")"
done
echo "every artefact identical"
[ "$(ls "$a/dist" | wc -l)" = 6 ] || { echo "dist/ should hold 6 files" >&2; exit 1; }

echo "== lintian on the package made under umask 002"
lintian --pedantic "$b"/dist/*.deb 2>&1 | tee "$scratch/lintian.log"
if grep -E '^[EW]: ' "$scratch/lintian.log"; then exit 1; fi

echo "== checksums"
(cd "$b/dist" && sha256sum -c SHA256SUMS)

echo "== the Windows artefacts under Wine, against the Linux build"
# The version, as make dist named the source tarball.
tarball=$(basename "$b"/dist/qvxfer-*.tar.gz)
version=${tarball#qvxfer-}
version=${version%.tar.gz}
make -C "$a" build BUILD="$scratch/native" CMAKE_FLAGS=-DBUILD_TESTING=OFF >/dev/null
mkdir -p "$scratch/zip" "$scratch/outlines"
(cd "$scratch/zip" && python3 -m zipfile -e "$b/dist/qvxfer-$version-win64.zip" .)
cp "$repo"/examples/*.fil "$scratch/outlines/"
python3 "$repo/bench/gen_outline.py" $((1 << 20)) "$scratch/outlines/realistic.fil" 3
"$wineserver" -p || true
"$wine" "$scratch/zip/qvxfer-$version-win64/qvxfer.exe" --version >/dev/null 2>&1 || true
# Converts every outline with the Windows qvxfer.exe at $1 (a Wine path or
# a Unix one) and compares the output with the Linux build's.
same_as_linux() {
  for input in "$scratch"/outlines/*.fil; do
    "$scratch/native/qvxfer" -q "$input" "$scratch/linux.vel" >/dev/null
    "$wine" "$1" -q "$input" "$scratch/windows.vel" >/dev/null
    cmp "$scratch/linux.vel" "$scratch/windows.vel"
  done
}
same_as_linux "$scratch/zip/qvxfer-$version-win64/qvxfer.exe"
echo "the ZIP's qvxfer.exe: the same bytes as on Linux"
for f in qvxfer.exe qvxfer-manual.html LICENSE.txt README.txt; do
  [ -f "$scratch/zip/qvxfer-$version-win64/$f" ] || { echo "the ZIP lacks $f" >&2; exit 1; }
done
for f in LICENSE.txt README.txt; do
  python3 -c 'import sys; d = open(sys.argv[1], "rb").read(); sys.exit(d.count(b"\n") != d.count(b"\r\n"))' \
    "$scratch/zip/qvxfer-$version-win64/$f" || { echo "$f lacks CR LF line ends" >&2; exit 1; }
done

installed="$WINEPREFIX/drive_c/Program Files/qvxfer"
"$wine" "$b/dist/qvxfer-$version-win64-setup.exe" /S
"$wineserver" -w
[ -f "$installed/qvxfer.exe" ] || { echo "setup.exe /S installed nothing" >&2; exit 1; }
ls "$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/qvxfer $version/qvxfer manual.lnk" >/dev/null
same_as_linux 'C:\Program Files\qvxfer\qvxfer.exe'
echo "the installed qvxfer.exe: the same bytes as on Linux"
"$wine" 'C:\Program Files\qvxfer\Uninstall.exe' /S
"$wineserver" -w  # the uninstaller runs on from a copy of itself
if [ -e "$installed" ]; then echo "the uninstaller left $installed" >&2; exit 1; fi
echo "setup.exe /S installed it, Uninstall.exe /S removed it"

echo "== the source tarball, unpacked in a folder of its own"
mkdir "$scratch/source"
tar -xzf "$b/dist/qvxfer-$version.tar.gz" -C "$scratch/source"
[ ! -e "$scratch/source/qvxfer-$version/.git" ]
make -C "$scratch/source/qvxfer-$version" demo >/dev/null
make -C "$scratch/source/qvxfer-$version" test
