#!/usr/bin/env bash
# make dist: every release artefact, built from the committed tree (HEAD)
# into dist/, with SHA256SUMS over them:
#   qvxfer-VERSION.tar.gz            the source, as git archive makes it
#   qvxfer_VERSION_amd64.deb         the Debian package
#   qvxfer_VERSION_arm64.deb         the same for arm64, cross-built
#   qvxfer-VERSION-linux-x86_64.tar.gz   a statically linked qvxfer, its
#   qvxfer-VERSION-linux-aarch64.tar.gz  manual, LICENSE, INSTALL and completions
#   qvxfer-VERSION-win64.zip         qvxfer.exe, its manual, LICENSE.txt, README.txt
#   qvxfer-VERSION-win64-setup.exe   the same, as a 64-bit NSIS installer
#   qvxfer-VERSION.html              the web page
# The binaries are built from the source tarball itself, unpacked in a
# scratch folder, so they match it and it is shown to build without git.
# Every artefact is bit-for-bit the same whatever the clone's folder, the
# time, the umask or the time zone: times come from the last commit
# (SOURCE_DATE_EPOCH), and each tool's own switches fix modes and order.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

# Each program this needs, with the Debian package that has it.
missing=""
for pair in git:git cmake:cmake ninja:ninja-build g++:g++ gzip:gzip file:file dpkg-shlibdeps:dpkg-dev \
            aarch64-linux-gnu-g++:g++-aarch64-linux-gnu x86_64-w64-mingw32-g++-posix:g++-mingw-w64-x86-64-posix makensis:nsis mandoc:mandoc \
            emcmake:emscripten node:nodejs sha256sum:coreutils; do
  command -v "${pair%%:*}" >/dev/null || missing="$missing ${pair#*:}"
done
if [ -n "$missing" ]; then
  echo "make dist needs more programs: apt-get install$missing" >&2
  exit 1
fi

# The tarball holds only what is committed; binaries built beside it from
# anything else would not match it.
changes=$(git status --porcelain --untracked-files=normal)
if [ -n "$changes" ]; then
  echo "make dist builds from the committed tree, and these files differ from it:" >&2
  echo "$changes" >&2
  echo "commit them (or stash them) first" >&2
  exit 1
fi

SOURCE_DATE_EPOCH=$(git log -1 --format=%ct)
export SOURCE_DATE_EPOCH TZ=UTC LC_ALL=C.UTF-8
umask 022

dist="$root/dist"
rm -rf "$dist"
mkdir -p "$dist"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
# The version, as CMake's project() has it: the one place it is set.
cmake -S "$root" -B "$scratch/version" -DBUILD_TESTING=OFF >/dev/null
version=$(sed -n 's/^QVXFER_VERSION:INTERNAL=//p' "$scratch/version/CMakeCache.txt")
[ -n "$version" ] || { echo "CMake gave no version" >&2; exit 1; }

echo "== source: qvxfer-$version.tar.gz"
git -c tar.umask=022 archive --format=tar --prefix="qvxfer-$version/" HEAD | gzip -9n >"$dist/qvxfer-$version.tar.gz"
tar -xzf "$dist/qvxfer-$version.tar.gz" -C "$scratch"
src="$scratch/qvxfer-$version"

# Packs the tool built in BUILD, relinked statically (-DQVXFER_STATIC=ON
# changes the link alone, so nothing is compiled again), stripped, with its
# manual, the licence, INSTALL and the shells' completions (completions/),
# in one folder, qvxfer-VERSION-linux-ARCH/: every member root's, the
# program and the folders 755 and the rest 644, dated at SOURCE_DATE_EPOCH,
# in name order.
static_tarball() {  # ARCH BUILD
  local arch=$1 build=$2 folder="qvxfer-$version-linux-$1"
  cmake -S "$src" -B "$build" -DQVXFER_STATIC=ON >/dev/null
  cmake --build "$build" --target qvxfer >/dev/null
  if [[ $(file -b "$build/qvxfer") != *"statically linked"* ]]; then
    echo "the $arch qvxfer is not statically linked: $(file -b "$build/qvxfer")" >&2
    exit 1
  fi
  mkdir "$scratch/$folder"
  install -m 755 -s --strip-program="$(sed -n 's/^CMAKE_STRIP:FILEPATH=//p' "$build/CMakeCache.txt")" \
    "$build/qvxfer" "$scratch/$folder/"
  install -m 644 "$build/man/qvxfer.1" "$src/LICENSE" "$src/packaging/linux/INSTALL" "$scratch/$folder/"
  install -d -m 755 "$scratch/$folder/completions"
  install -m 644 "$src/completions/qvxfer.bash" "$src/completions/_qvxfer" "$src/completions/qvxfer.fish" \
    "$scratch/$folder/completions/"
  tar --sort=name --format=gnu --owner=root:0 --group=root:0 --mtime="@$SOURCE_DATE_EPOCH" \
    -C "$scratch" -cf - "$folder" | gzip -9n >"$dist/$folder.tar.gz"
}

echo "== Debian package, then the static x86-64 tarball"
cmake -S "$src" -B "$scratch/linux" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build "$scratch/linux" >/dev/null
(cd "$scratch/linux" && cpack -G DEB >/dev/null)
cp "$scratch/linux/qvxfer_${version}_amd64.deb" "$dist/"
static_tarball x86_64 "$scratch/linux"

echo "== Debian package for arm64, cross-built, then the static aarch64 tarball"
cmake -S "$src" -B "$scratch/linux-arm64" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
  -DCMAKE_TOOLCHAIN_FILE="$src/cmake/aarch64-linux-gnu.cmake" -DQVXFER_CROSS_DYNAMIC=ON >/dev/null
cmake --build "$scratch/linux-arm64" >/dev/null
(cd "$scratch/linux-arm64" && cpack -G DEB >/dev/null)
cp "$scratch/linux-arm64/qvxfer_${version}_arm64.deb" "$dist/"
static_tarball aarch64 "$scratch/linux-arm64"

echo "== Windows: ZIP and installer"
cmake -S "$src" -B "$scratch/windows" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
  -DCMAKE_TOOLCHAIN_FILE="$src/cmake/mingw-w64-x86_64.cmake" >/dev/null
cmake --build "$scratch/windows" >/dev/null
(cd "$scratch/windows" && cpack >/dev/null)
cp "$scratch/windows/qvxfer-$version-win64.zip" "$scratch/windows/qvxfer-$version-win64-setup.exe" "$dist/"

echo "== web page"
NODE_PATH=/usr/share/nodejs emcmake cmake -S "$src" -B "$scratch/web" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DBUILD_TESTING=OFF >/dev/null
NODE_PATH=/usr/share/nodejs cmake --build "$scratch/web" >/dev/null
cp "$scratch/web/qvxfer.html" "$dist/qvxfer-$version.html"

(cd "$dist" && sha256sum -- * >SHA256SUMS)
echo "== dist/"
(cd "$dist" && ls -l)
