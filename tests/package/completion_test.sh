#!/usr/bin/env bash
# Every command and flag that `--help` shows, at every level of the command tree,
# completes with the bash completion script; words that name nothing complete to
# nothing; a flag's value is not taken for a command.
#
#   completion_test.sh ORVEL COMPLETION_SCRIPT
set -uo pipefail
orvel=$1
script=$2
[ -x "$orvel" ] || { echo "not executable: $orvel"; exit 1; }
[ -r "$script" ] || { echo "no completion script: $script"; exit 1; }

# bash-completion's compopt is a builtin of bash itself; the script needs nothing else.
# shellcheck disable=SC1090
source "$script"
prog=$(basename "$orvel")
prog=${prog%.exe}
declare -F "_$prog" >/dev/null || { echo "the script defines no _$prog"; exit 1; }

failures=0
checks=0

# complete WORD... : runs the completion with the cursor on the last word.
complete_words() {
  COMP_WORDS=("$prog" "$@")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMP_LINE="${COMP_WORDS[*]}"
  COMP_POINT=${#COMP_LINE}
  COMPREPLY=()
  "_$prog" "$prog" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
}

# expect_in WANTED WORD... : the completion of WORD... offers WANTED.
expect_in() {
  local wanted=$1
  shift
  checks=$((checks + 1))
  complete_words "$@"
  local r
  for r in "${COMPREPLY[@]}"; do [ "$r" = "$wanted" ] && return 0; done
  echo "FAIL: '$prog $*' does not offer '$wanted' (offers: ${COMPREPLY[*]:-nothing})"
  failures=$((failures + 1))
}

# expect_none WORD... : the completion of WORD... offers nothing.
expect_none() {
  checks=$((checks + 1))
  complete_words "$@"
  if [ ${#COMPREPLY[@]} -ne 0 ]; then
    echo "FAIL: '$prog $*' offers '${COMPREPLY[*]}', expected nothing"
    failures=$((failures + 1))
  fi
}

# Breadth first over the tree that --help shows.
queue=("")
visited=0
while [ ${#queue[@]} -gt 0 ]; do
  path=${queue[0]}
  queue=("${queue[@]:1}")
  visited=$((visited + 1))
  read -r -a words <<<"$path"
  help=$("$orvel" "${words[@]}" --help 2>&1) || { echo "FAIL: '$prog $path --help' failed"; failures=$((failures + 1)); continue; }
  section=""
  while IFS= read -r line; do
    case "$line" in
      "Available Commands:") section=cmds; continue ;;
      "Flags:" | "Global Flags:") section=flags; continue ;;
      "") section=""; continue ;;
    esac
    if [ "$section" = cmds ] && [[ "$line" =~ ^\ \ ([A-Za-z0-9_.-]+) ]]; then
      name=${BASH_REMATCH[1]}
      expect_in "$name" "${words[@]}" ""
      expect_in "$name" "${words[@]}" "${name:0:1}"
      # A flag before the command word does not stop it from completing.
      expect_in "$name" -v "${words[@]}" "$name"
      [ "$name" != help ] && queue+=("${path:+$path }$name")
    elif [ "$section" = flags ] && [[ "$line" =~ ^\ +(-([A-Za-z0-9]),\ )?--([A-Za-z0-9_.-]+)(\ ([a-z]+))? ]]; then
      short=${BASH_REMATCH[2]}
      long=${BASH_REMATCH[3]}
      type=${BASH_REMATCH[5]}
      expect_in "--$long" "${words[@]}" "--"
      expect_in "--$long" "${words[@]}" "--$long"
      [ -n "$short" ] && expect_in "-$short" "${words[@]}" "-"
      if [ -n "$type" ]; then
        # The word after a flag that takes a value is that value, not a command:
        # the completion after it falls back to file names and offers no command.
        expect_none "${words[@]}" "--$long" ""
      fi
    fi
  done <<<"$help"
done

expect_none "no-such-command-prefix"
expect_none "--no-such-flag-prefix"

if [ "$visited" -lt 2 ]; then
  echo "FAIL: --help showed no commands to walk"
  failures=$((failures + 1))
fi
echo "completion: $visited commands walked, $checks checks, $failures failed"
[ "$failures" -eq 0 ]
