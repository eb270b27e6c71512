#!/usr/bin/env bash
# Proves the README's Prerequisites line on a bare machine: builds a minimal
# Debian root (debootstrap --variant=minbase) for this machine's own release,
# from the archive that this machine's apt sources name, then inside it runs
# that line exactly as the README has it (without sudo, which a bare root
# lacks), and make demo and make test in a fresh clone of this repository's
# HEAD. Fails loudly when the archive cannot be reached.
#
# usage: .ci/bare_root.sh [--keep ROOT]   (--keep: build in ROOT, and leave it)
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)

keep=
if [ "${1:-}" = --keep ]; then keep=$2; fi

. /etc/os-release
suite=$VERSION_CODENAME

# The first archive in the machine's apt sources that serves this release,
# from one-line (.list) or deb822 (.sources) files.
archive=$(
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] && cat "$f" && echo
  done | awk -v suite="$suite" '
    /^deb / { for (i = 2; i <= NF; i++) if ($i !~ /^\[/ && $i !~ /\]$/) { if ($(i + 1) == suite) { print $i; exit } break } }
    /^URIs:/ { uri = $2 }
    /^Suites:/ { for (i = 2; i <= NF; i++) if ($i == suite && uri != "") { print uri; exit } }
    /^$/ { uri = "" }')
[ -n "$archive" ] || { echo "bare root: no archive for $suite in this machine's apt sources" >&2; exit 1; }

line=$(awk '/^### Prerequisites/ { on = 1 } on && /^sudo apt-get/ { print; exit }' "$repo/README.md")
[ -n "$line" ] || { echo "bare root: no Prerequisites line in README.md" >&2; exit 1; }
line=${line//sudo /}

root=${keep:-$(mktemp -d /var/tmp/qvxfer-bare.XXXXXX)}
# mktemp's 0700 would become the root folder's mode inside: no other user
# could reach a file, and the suite runs a case as nobody.
chmod 0755 "$root"
cleanup() {
  for m in proc dev/pts dev; do umount "$root/$m" 2>/dev/null || true; done
  if [ -z "$keep" ]; then rm -rf "$root"; fi
}
trap cleanup EXIT

echo "== bare root: debootstrap --variant=minbase $suite from the machine's archive"
if [ ! -x "$root/usr/bin/apt-get" ]; then
  debootstrap --variant=minbase "$suite" "$root" "$archive" >"$root.debootstrap.log" 2>&1 ||
    { tail -n 20 "$root.debootstrap.log" >&2; echo "bare root: debootstrap failed" >&2; exit 1; }
fi
rm -f "$root.debootstrap.log"
cp /etc/resolv.conf "$root/etc/resolv.conf"
mount -t proc proc "$root/proc"
mount --bind /dev "$root/dev"
mount --bind /dev/pts "$root/dev/pts"

rm -rf "$root/root/qvxfer"
git clone --quiet --no-local "$repo" "$root/root/qvxfer"

echo "== bare root: $line"
chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root DEBIAN_FRONTEND=noninteractive \
  sh -c "$line" >"$root/root/prerequisites.log" 2>&1 ||
  { tail -n 30 "$root/root/prerequisites.log" >&2; echo "bare root: the Prerequisites line failed" >&2; exit 1; }

echo "== bare root: make demo and make test in a fresh clone"
chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root \
  sh -c 'cd /root/qvxfer && make demo && make test'
