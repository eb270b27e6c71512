#!/usr/bin/env bash
# CI's release leg: make dist twice, in two clones of HEAD that differ in
# folder, umask, time zone and time, and every artefact compared byte for
# byte; lintian on the packages made under umask 002; the checksums; the
# ZIP's qvxfer.exe and the installed one under Wine, against the Linux
# build's output; the installer's and uninstaller's silent modes; the Linux
# tarballs' layout and modes, each static qvxfer alone in an empty root
# (aarch64 under qemu-aarch64-static) and the arm64 package's under qemu,
# against the Linux build; and the source tarball's make demo and make test
# in a folder of its own.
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
[ "$(ls "$a/dist" | wc -l)" = 9 ] || { echo "dist/ should hold 9 files" >&2; exit 1; }

echo "== lintian on the packages made under umask 002, amd64 and arm64"
lintian --pedantic "$b"/dist/*.deb 2>&1 | tee "$scratch/lintian.log"
if grep -E '^[EW]: ' "$scratch/lintian.log"; then exit 1; fi

echo "== checksums"
(cd "$b/dist" && sha256sum -c SHA256SUMS)

echo "== the Windows artefacts under Wine, against the Linux build"
# The version, as make dist named the amd64 package.
package=$(basename "$b"/dist/qvxfer_*_amd64.deb)
version=${package#qvxfer_}
version=${version%_amd64.deb}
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

echo "== the Linux tarballs: one folder, owned by root, 755 for the program and the folders, 644 for the rest"
for arch in x86_64 aarch64; do
  python3 - "$b/dist/qvxfer-$version-linux-$arch.tar.gz" "qvxfer-$version-linux-$arch" <<'EOF'
import sys
import tarfile

path, top = sys.argv[1], sys.argv[2]
want = {top: (tarfile.DIRTYPE, 0o755), f"{top}/qvxfer": (tarfile.REGTYPE, 0o755),
        f"{top}/completions": (tarfile.DIRTYPE, 0o755)}
want.update({f"{top}/{name}": (tarfile.REGTYPE, 0o644)
             for name in ("qvxfer.1", "LICENSE", "INSTALL", "completions/qvxfer.bash", "completions/_qvxfer",
                          "completions/qvxfer.fish")})
with tarfile.open(path) as tar:
    members = tar.getmembers()
problems = []
names = [member.name.rstrip("/") for member in members]
if sorted(names) != sorted(want):
    problems.append(f"holds {names}, not {sorted(want)}")
for member in members:
    if (member.uid, member.gid, member.uname, member.gname) != (0, 0, "root", "root"):
        problems.append(f"{member.name} is {member.uname}/{member.gname} ({member.uid}/{member.gid})")
    if (member.type, member.mode) != want.get(member.name.rstrip("/"), (member.type, member.mode)):
        problems.append(f"{member.name} has type {member.type!r} and mode {member.mode:o}")
sys.exit("\n".join(f"{path}: {problem}" for problem in problems) or None)
EOF
  tar -xzf "$b/dist/qvxfer-$version-linux-$arch.tar.gz" -C "$scratch"
  [[ $(file -b "$scratch/qvxfer-$version-linux-$arch/qvxfer") == *"statically linked"* ]] ||
    { echo "the $arch tarball's qvxfer is not statically linked" >&2; exit 1; }
done
echo "both as they should be"

# The outlines above and one of each extreme shape, each converted as
# in.fil into out.vel in the current folder, as the native build does it.
mkdir "$scratch/native-run"
for shape in one_char empty two_digit long_lines lf_only deep_indent; do
  python3 "$repo/bench/gen_shape.py" "$shape" $((256 << 10)) "$scratch/outlines/$shape.fil"
done
# Converts every outline in the folder $1 with the command after it, and
# compares the output and the console's bytes with the native build's.
same_as_native() {  # FOLDER COMMAND...
  local folder=$1 input
  shift
  for input in "$scratch"/outlines/*.fil; do
    cp "$input" "$scratch/native-run/in.fil"
    (cd "$scratch/native-run" && "$scratch/native/qvxfer" in.fil out.vel >"$scratch/native.console")
    cp "$input" "$folder/in.fil"
    (cd "$folder" && "$@" in.fil out.vel >"$scratch/other.console")
    cmp "$scratch/native-run/out.vel" "$folder/out.vel"
    cmp "$scratch/native.console" "$scratch/other.console"
    rm "$folder/in.fil" "$folder/out.vel"
  done
}

echo "== each static qvxfer alone in an empty root, the aarch64 one under qemu-aarch64-static"
# chroot as root (as CI runs), or in a user namespace of one's own.
as_root=()
[ "$(id -u)" = 0 ] || as_root=(unshare -r)
mkdir "$scratch/root-x86_64" "$scratch/root-aarch64"
cp "$scratch/qvxfer-$version-linux-x86_64/qvxfer" "$scratch/root-x86_64/"
same_as_native "$scratch/root-x86_64" "${as_root[@]}" chroot "$scratch/root-x86_64" /qvxfer
echo "x86-64: the same bytes as the native build"
# qemu-aarch64-static is itself static, and without QEMU_LD_PREFIX it
# gives the program no folder of the target's libraries.
cp "$scratch/qvxfer-$version-linux-aarch64/qvxfer" /usr/bin/qemu-aarch64-static "$scratch/root-aarch64/"
same_as_native "$scratch/root-aarch64" env -u QEMU_LD_PREFIX "${as_root[@]}" chroot "$scratch/root-aarch64" \
  /qemu-aarch64-static /qvxfer
echo "aarch64: the same bytes as the native build"

echo "== the arm64 package: the amd64 one's files, and its qvxfer under qemu-aarch64-static"
# Each member's mode, owner and name.
members() { dpkg-deb --fsys-tarfile "$1" | tar -tvf - | awk '{ print $1, $2, $6 }'; }
diff <(members "$b/dist/qvxfer_${version}_amd64.deb") <(members "$b/dist/qvxfer_${version}_arm64.deb")
for arch in amd64 arm64; do
  echo "$arch: Depends: $(dpkg-deb -f "$b/dist/qvxfer_${version}_$arch.deb" Depends)"
done
# The C library alone, of the package's own architecture (no qualifier).
[[ $(dpkg-deb -f "$b/dist/qvxfer_${version}_arm64.deb" Depends) =~ ^libc6\ \(\>=\ [0-9.]+\)$ ]] ||
  { echo "the arm64 package should depend on libc6 alone, unqualified" >&2; exit 1; }
dpkg-deb -x "$b/dist/qvxfer_${version}_arm64.deb" "$scratch/arm64-package"
mkdir "$scratch/arm64-run"
same_as_native "$scratch/arm64-run" /usr/bin/qemu-aarch64-static -L /usr/aarch64-linux-gnu \
  "$scratch/arm64-package/usr/bin/qvxfer"
echo "the arm64 package's qvxfer: the same bytes as the native build"

echo "== the source tarball, unpacked in a folder of its own"
mkdir "$scratch/source"
tar -xzf "$b/dist/qvxfer-$version.tar.gz" -C "$scratch/source"
[ ! -e "$scratch/source/qvxfer-$version/.git" ]
make -C "$scratch/source/qvxfer-$version" demo >/dev/null
make -C "$scratch/source/qvxfer-$version" test
