#!/usr/bin/env bash
# Drives one shell's completion of qvxfer as `make install` puts it in
# place: installs the build into a temporary DESTDIR, then completes a
# table of command lines in a folder of outlines, other files and a
# subfolder, through the shell itself (bash through bash-completion's
# loader and the function it registers, zsh through compinit in a
# pseudo-terminal, fish through `complete -C`), and compares what each
# offers with the table. Exits 77 (skipped, with a message) where the shell
# or bash-completion is missing.
#
# usage: completion_test.sh bash|zsh|fish BUILD_DIR
set -euo pipefail
shell=$1 build=$2
here=$(cd "$(dirname "$0")" && pwd)
bash_completion=/usr/share/bash-completion/bash_completion

case $shell in
  bash) [ -r "$bash_completion" ] || { echo "SKIP: bash-completion is not installed ($bash_completion)"; exit 77; } ;;
  zsh | fish) command -v "$shell" >/dev/null || { echo "SKIP: $shell is not installed"; exit 77; } ;;
  *) echo "unknown shell $shell" >&2; exit 2 ;;
esac

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
DESTDIR="$scratch/root" cmake --install "$build" --prefix /usr/local >/dev/null
root="$scratch/root/usr/local"
case $shell in
  bash) installed=$root/share/bash-completion/completions/qvxfer ;;
  zsh) installed=$root/share/zsh/site-functions/_qvxfer ;;
  fish) installed=$root/share/fish/vendor_completions.d/qvxfer.fish ;;
esac
test -s "$installed" || { echo "no $installed after make install" >&2; exit 1; }

mkdir "$scratch/work" "$scratch/work/sub" "$scratch/home"
touch "$scratch/work/a.fil" "$scratch/work/b.FIL" "$scratch/work/notes.txt" "$scratch/work/sub/c.fil"
cd "$scratch/work"
export HOME=$scratch/home XDG_CONFIG_HOME=$scratch/home XDG_DATA_HOME=$scratch/home

# What the shell offers at the end of LINE, one candidate a line.
offers() {  # LINE
  case $shell in
    bash)
      # bash splits the line into words at spaces and at '=' (as
      # COMP_WORDBREAKS has it), '=' being a word of its own.
      XDG_DATA_DIRS=$root/share bash --norc --noprofile -c '
        source "$1"
        __load_completion qvxfer || { echo "bash-completion found no completion for qvxfer" >&2; exit 1; }
        function=$(complete -p qvxfer | sed -n "s/.* -F \([^ ]*\) .*/\1/p")
        COMP_LINE=$2 COMP_POINT=${#2} COMP_WORDS=()
        read -ra spaced <<<"$2"
        [[ $2 == *" " ]] && spaced+=("")
        for word in "${spaced[@]}"; do
          if [[ $word == *=* ]]; then
            COMP_WORDS+=("${word%%=*}" "=")
            [[ -n ${word#*=} ]] && COMP_WORDS+=("${word#*=}")
          else
            COMP_WORDS+=("$word")
          fi
        done
        COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
        "$function" qvxfer "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}" 2>/dev/null
        printf "%s\n" "${COMPREPLY[@]}"' bash "$bash_completion" "$1"
      ;;
    zsh) timeout 30 zsh -f "$here/complete_line.zsh" "$(dirname "$installed")" "$1" "$scratch/zcompdump" ;;
    # fish loads a command's completion only when the command is on PATH.
    fish)
      PATH=$root/bin:$PATH timeout 30 fish --no-config -c \
        'set -p fish_complete_path $argv[1]; complete -C $argv[2]' "$(dirname "$installed")" "$1"
      ;;
  esac
}

# The candidates as one sorted line: a folder's trailing slash, a long
# option's '=', the "--jobs=" before a value and descriptions after a TAB
# are each shell's own spelling, left out.
normalized() {
  cut -f1 | sed -e 's,/$,,' -e 's/^\(--[a-z-]*\)=\(.\)/\2/' -e 's/=$//' | sort -u | tr '\n' ' ' | sed 's/ $//'
}

counts=$(seq 1 "$(nproc)" | sort | tr '\n' ' ' | sed 's/ $//')
all_options="-- --help --jobs --output-dir --quiet --version -d -h -j -q"
run_options="-- --jobs --output-dir --quiet -d -j -q"

# line | what is offered
cases=(
  "qvxfer -|$all_options"
  "qvxfer -q -|$run_options"
  "qvxfer -d out -|$run_options"
  "qvxfer -d |sub"
  "qvxfer --output-dir=|sub"
  "qvxfer -j |$counts"
  "qvxfer --jobs=|$counts"
  "qvxfer |a.fil b.FIL sub"
  "qvxfer -q |a.fil b.FIL sub"
  "qvxfer -- |a.fil b.FIL sub"
  "qvxfer sub/|sub/c.fil"
  "qvxfer n|notes.txt"
  "qvxfer a.fil |a.fil b.FIL notes.txt sub"
  "qvxfer -- a.fil n|notes.txt"
  "qvxfer -d out a.fil |a.fil b.FIL sub"
  "qvxfer -j 2 --output-dir=out a.fil b.FIL |a.fil b.FIL sub"
  "qvxfer a.fil b.FIL |"
  "qvxfer a.fil -|"
  "qvxfer --help |"
  "qvxfer --version |"
  "qvxfer -h |"
)
failures=0
for entry in "${cases[@]}"; do
  line=${entry%%|*} expected=${entry#*|}
  got=$(offers "$line" | normalized)
  if [ "$got" != "$expected" ]; then
    printf '%s: "%s<TAB>" offers [%s], not [%s]\n' "$shell" "$line" "$got" "$expected" >&2
    failures=$((failures + 1))
  fi
done
[ "$failures" -eq 0 ] || exit 1
echo "$shell: ${#cases[@]} command lines complete as the tool reads them"
