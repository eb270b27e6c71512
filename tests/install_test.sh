#!/usr/bin/env bash
# Installs the build into a temporary DESTDIR, or builds the Debian package
# and unpacks it, then runs the installed qvxfer on the sample outline and
# checks that it converts exactly as the build does.
#
# usage: install_test.sh install|package BUILD_DIR SAMPLE
set -euo pipefail
mode=$1 build=$2 sample=$3
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

case $mode in
  install)
    DESTDIR="$scratch/root" cmake --install "$build" --prefix /usr/local >/dev/null
    root="$scratch/root/usr/local"
    ;;
  package)
    (cd "$scratch" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$scratch/pkg" >/dev/null)
    deb=$(ls "$scratch"/pkg/qvxfer_*.deb)
    dpkg-deb -x "$deb" "$scratch/root"
    root="$scratch/root/usr"
    ;;
  *) echo "unknown mode $mode" >&2; exit 2 ;;
esac

test -x "$root/bin/qvxfer" || { echo "no bin/qvxfer under $root" >&2; exit 1; }
for file in share/man/man1/qvxfer.1.gz share/doc/qvxfer/copyright; do
  test -s "$root/$file" || { echo "no $file under $root" >&2; exit 1; }
done
# The Debian changelog and the lintian override are the package's alone.
for file in share/doc/qvxfer/changelog.gz share/lintian/overrides/qvxfer; do
  if [ "$mode" = package ]; then
    test -s "$root/$file" || { echo "no $file in the package" >&2; exit 1; }
  elif [ -e "$root/$file" ]; then
    echo "$file installed outside the package" >&2; exit 1
  fi
done

# Each shell's completion where the shell looks for it: zsh's in Debian's
# vendor-completions in the package, in site-functions (zsh's own default)
# otherwise.
zsh_folder=site-functions other_zsh_folder=vendor-completions
if [ "$mode" = package ]; then
  zsh_folder=vendor-completions other_zsh_folder=site-functions
fi
for file in share/bash-completion/completions/qvxfer share/fish/vendor_completions.d/qvxfer.fish \
            "share/zsh/$zsh_folder/_qvxfer"; do
  test -s "$root/$file" || { echo "no $file under $root" >&2; exit 1; }
done
if [ -e "$root/share/zsh/$other_zsh_folder" ]; then
  echo "share/zsh/$other_zsh_folder is not for this $mode" >&2; exit 1
fi

# The same names in two folders, so that the console texts must match too.
for side in installed built; do
  mkdir "$scratch/$side"
  cp "$sample" "$scratch/$side/sample.fil"
done
(cd "$scratch/installed" && "$root/bin/qvxfer" sample.fil sample.out > console.log)
(cd "$scratch/built" && "$build/qvxfer" sample.fil sample.out > console.log)
cmp "$scratch/installed/sample.out" "$scratch/built/sample.out"
cmp "$scratch/installed/console.log" "$scratch/built/console.log"
echo "$mode: installed qvxfer converts the sample as the build does"
