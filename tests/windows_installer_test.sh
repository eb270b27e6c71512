#!/usr/bin/env bash
# The Windows installer's PATH, under Wine, in a Wine prefix of its own.
# Wine's user is an administrator, so the install is for all users and
# edits the system's PATH (HKLM), as on Windows for an administrator.
# setup.exe /S adds the install folder once, at the end, changing no other
# byte, beside a user PATH (HKCU) of 4,000 characters that it leaves alone;
# a new command prompt then finds qvxfer; a second install adds nothing;
# the uninstaller restores the value byte for byte; on a system PATH of
# 4,000 characters (REG_EXPAND_SZ, with empty entries and trailing
# backslashes) the same, byte for byte; /NOPATH leaves PATH alone, and a
# folder already on PATH stays the user's. The helper's edit of the user's
# PATH (path_entry.exe user) is tried on its own, on a long value, on
# none, and on one stored with a second terminating NUL.
#
# usage: windows_installer_test.sh WINDOWS_BUILD_DIR
set -euo pipefail
windows=$(cd "$1" && pwd)
wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver
if ! command -v makensis >/dev/null; then
  echo "SKIP: the installer's test needs makensis (apt-get install nsis)"
  exit 0
fi
# The installer packs all that the build installs, the manual's HTML
# page included, which `make windows` alone does not build.
cmake --build "$windows" >/dev/null
(cd "$windows" && cpack -G NSIS64 >/dev/null)
version=$(sed -n 's/^QVXFER_VERSION:INTERNAL=//p' "$windows/CMakeCache.txt")
setup="$windows/qvxfer-$version-win64-setup.exe"
value_tool="$windows/src/windows_path_value.exe"
helper="$windows/path_entry.exe"

export WINEPREFIX="$windows/wineprefix-installer"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
export LC_ALL=C.UTF-8
rm -rf "$WINEPREFIX"
mkdir -p "$WINEPREFIX"
scratch=$(mktemp -d)
trap '"$wineserver" -k 2>/dev/null || true; rm -rf "$scratch"' EXIT
"$wineserver" -p || true
"$wine" "$value_tool" get user >/dev/null 2>&1 || true
cd "$scratch"  # no qvxfer.exe in the current folder, where cmd looks first

folder='C:\Program Files\qvxfer'
# A value's type and bytes, as "TYPE HEX".
value() { "$wine" "$value_tool" get "$1" | tr -d '\r'; }
set_value() { "$wine" "$value_tool" set "$1" "$2" "$3"; }
# "TYPE HEX" for a PATH of 4,000 characters, REG_EXPAND_SZ (2) with its
# terminating NUL, that starts with FIRST (Windows' own folders, which Wine
# needs) and holds empty entries and trailing backslashes. With a second
# argument, that text appended as it is.
long_path() {  # FIRST [APPENDED]
  python3 - "$@" <<'PY'
import sys
path = sys.argv[1]
n = 0
while len(path) < 4000:
    path += ";" if n % 7 == 3 else f";C:\\Tools\\Folder {n:03d}" + ("\\" if n % 5 == 0 else "")
    n += 1
path = path[:3999] + "x"
assert len(path) == 4000
if len(sys.argv) > 2:
    path += sys.argv[2]
print("2 " + (path + "\0").encode("utf-16-le").hex())
PY
}
# The uninstaller runs on from a copy of itself: it is done once the folder
# is gone (its PATH edit comes before the files' removal). Wine's services
# keep its server running, so the server's end is no sign.
uninstall() {
  "$wine" 'C:\Program Files\qvxfer\Uninstall.exe' /S
  local tries=0
  while [ -e "$WINEPREFIX/drive_c/Program Files/qvxfer" ]; do
    tries=$((tries + 1))
    [ "$tries" -le 240 ] || { echo "FAIL: the uninstaller left the folder for 2 minutes" >&2; exit 1; }
    sleep 0.5
  done
}
expect() {  # WHAT GOT WANTED
  if [ "$2" != "$3" ]; then
    echo "FAIL: $1" >&2
    echo "  got:    ${2:0:160}... (${#2} hex digits)" >&2
    echo "  wanted: ${3:0:160}... (${#3} hex digits)" >&2
    exit 1
  fi
}

# "TYPE HEX" of a value (as `value` gives it) with TEXT appended to its
# string, before its terminating NUL.
appended() {  # VALUE TEXT
  python3 - "$1" "$2" <<'PY'
import sys
kind, data = sys.argv[1].split(" ")
text = bytes.fromhex(data).decode("utf-16-le")
end = "\0" if text.endswith("\0") else ""
print(kind + " " + (text[: len(text) - len(end)] + sys.argv[2] + end).encode("utf-16-le").hex())
PY
}

# Wine builds a process's PATH from the registry's first 2,000 or so
# characters (the system's, then the user's): a new cmd finds a folder only
# there. So the run that asks cmd keeps Wine's own short system PATH,
# which the install edits, beside a user PATH of 4,000 characters, which it
# must leave alone; a system PATH of 4,000 characters is then edited and
# restored with its bytes compared.
system_start='%SystemRoot%\system32;%SystemRoot%;%SystemRoot%\system32\wbem'
user_start='%USERPROFILE%\bin;;D:\Ünïcode\Ωmega\笔记'
machine_before=$(value machine)
user_before=$(long_path "$user_start")
set_value user ${user_before}
expect "the 4,000-character PATH set" "$(value user)" "$user_before"

echo "== the helper on the user's PATH: added once, removed exactly, a value it made deleted"
status=0; "$wine" "$helper" add user "$folder" || status=$?
expect "path_entry add user: status" "$status" 0
expect "the user's PATH with the folder" "$(value user)" "$(long_path "$user_start" ";$folder")"
status=0; "$wine" "$helper" add user "$folder\\" || status=$?
expect "path_entry add user, again: status" "$status" 1
status=0; "$wine" "$helper" remove user "$folder" || status=$?
expect "path_entry remove user: status" "$status" 0
expect "the user's PATH after the removal" "$(value user)" "$user_before"
"$wine" "$value_tool" delete user
status=0; "$wine" "$helper" add user "$folder" || status=$?
expect "path_entry add user to no PATH: status" "$status" 3
expect "the PATH made" "$(value user)" "2 $(printf '%s\0' "$folder" | iconv -f UTF-8 -t UTF-16LE | od -An -v -tx1 | tr -d ' \n')"
"$wine" "$helper" remove user "$folder" created
expect "the PATH made, removed" "$(value user)" absent
# A value stored with a second terminating NUL: Windows reads it to the
# first, so the folder goes before it, and the NUL after stays.
utf16() { printf '%s' "$1" | iconv -f UTF-8 -t UTF-16LE | od -An -v -tx1 | tr -d ' \n'; }
doubly_ended="2 $(utf16 'C:\Tools')00000000"
set_value user $doubly_ended
status=0; "$wine" "$helper" add user "$folder" || status=$?
expect "path_entry add user to a PATH with two NULs: status" "$status" 0
expect "the PATH with two NULs, the folder before them" "$(value user)" "2 $(utf16 "C:\Tools;$folder")00000000"
"$wine" "$helper" remove user "$folder"
expect "the PATH with two NULs, after the removal" "$(value user)" "$doubly_ended"
set_value user ${user_before}

echo "== setup.exe /S beside a user PATH of 4,000 characters"
"$wine" "$setup" /S
machine_with=$(appended "$machine_before" ";$folder")
expect "the system PATH after the install" "$(value machine)" "$machine_with"
expect "the user's PATH after the install" "$(value user)" "$user_before"
found=$("$wine" cmd /c qvxfer --version | tr -d '\r')
expect "cmd /c qvxfer --version" "$found" "qvxfer $version"

echo "== a second install adds no second entry"
"$wine" "$setup" /S
expect "the system PATH after a second install" "$(value machine)" "$machine_with"

echo "== the uninstaller restores PATH byte for byte"
uninstall
expect "the system PATH after the uninstall" "$(value machine)" "$machine_before"
expect "the user's PATH after the uninstall" "$(value user)" "$user_before"

echo "== /NOPATH leaves PATH alone"
"$wine" "$setup" /S /NOPATH
expect "the system PATH after an install with /NOPATH" "$(value machine)" "$machine_before"
# (Wine's cmd gives status 0 for a command it cannot find.)
if [ "$("$wine" cmd /c qvxfer --version 2>/dev/null | tr -d '\r')" = "qvxfer $version" ]; then
  echo "FAIL: cmd found qvxfer after an install with /NOPATH" >&2; exit 1
fi
uninstall
expect "the system PATH after its uninstall" "$(value machine)" "$machine_before"

echo "== a system PATH of 4,000 characters: the folder added at its end, and taken off byte for byte"
long_machine=$(long_path "$system_start")
set_value machine ${long_machine}
"$wine" "$setup" /S
expect "the long system PATH after the install" "$(value machine)" "$(long_path "$system_start" ";$folder")"
"$wine" "$setup" /S
expect "the long system PATH after a second install" "$(value machine)" "$(long_path "$system_start" ";$folder")"
uninstall
expect "the long system PATH after the uninstall" "$(value machine)" "$long_machine"

echo "== a folder already on PATH stays there"
mine=$(long_path "$system_start" ';c:\program files\QVXFER\')
set_value machine ${mine}
"$wine" "$setup" /S
expect "the system PATH that had the folder, after the install" "$(value machine)" "$mine"
uninstall
expect "the system PATH that had the folder, after the uninstall" "$(value machine)" "$mine"
echo "PATH of 4,000 characters: the folder added once and taken off byte for byte; /NOPATH and the user's own entry left alone"
