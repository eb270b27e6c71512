#!/usr/bin/env zsh
# Prints what zsh's completion offers at the end of a command line, one
# candidate a line, from the completion functions in one folder: an
# interactive zsh in a pseudo-terminal (zpty) with compinit, whose compadd
# also prints every match it adds, is sent the line and a TAB.
#
# usage: zsh complete_line.zsh FUNCTION_FOLDER LINE
emulate -L zsh
output=
zmodload zsh/zpty || { print -u2 "zsh has no zpty module"; exit 2 }
folder=$1 line=$2

zpty shell zsh -f -i
zpty -w shell "PS1= PROMPT= RPROMPT= PROMPT_EOL_MARK="
zpty -w shell "fpath=(${(q)folder} \$fpath); autoload -Uz compinit; compinit -u -C -d ${(q)dump}"
# Each match added, between marks, with the prefix it is added under; calls
# that only ask for the matches (-O, -A, -D) are passed on untouched.
zpty -w shell 'compadd() {
  if [[ ${@[1,(i)(-|--)]} == *-(O|A|D)\ * ]]; then builtin compadd "$@"; return; fi
  local -a hits prefix; zparseopts -E p:=prefix
  builtin compadd -A hits "$@"
  local hit; for hit in $hits; do print -r -- "<<<${prefix[2]}$hit>>>"; done
  builtin compadd "$@"
}'
zpty -w shell 'completion_done() { print -r -- "<<<END>>>" }; comppostfuncs=(completion_done)'
zpty -w shell "bindkey '^I' complete-word"
# The echo of the lines above is read and dropped: the mark, put together
# as it is printed, ends it.
zpty -w shell 'print -r -- "<<<""READY>>>"'
zpty -r -m shell output '*<<<READY>>>*' || { print -u2 "zsh did not start"; exit 2 }
zpty -w -n shell "$line"$'\t'
zpty -r -m shell output '*<<<END>>>*' || { print -u2 "no end of the completion"; exit 2 }
zpty -d shell
for match in ${(f)output}; do
  [[ $match == *'<<<'*'>>>'* ]] || continue
  match=${${match#*<<<}%%>>>*}
  [[ $match == END ]] || print -r -- $match
done
