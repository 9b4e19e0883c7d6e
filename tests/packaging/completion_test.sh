#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Sources the bash completions and checks what they offer for a few lines.
set -euo pipefail
completions=$1
command -v bash >/dev/null || { echo "no bash: skipped"; exit 77; }
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
touch "$scratch/block.bin"

# complete WORDS...: what the completion offers for the last word.
offered() {
    bash -c '
        source "$1/$2"
        shift 2
        COMP_WORDS=("$@")
        COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
        "_${COMP_WORDS[0]}"
        [ ${#COMPREPLY[@]} -eq 0 ] || printf "%s\n" "${COMPREPLY[@]}" | sort | tr "\n" " "' \
        sh "$completions" "$1" "$@"
}

failed=0
expect() {
    local want=$1
    shift
    local got
    got=$(offered "$@")
    if [ "$got" != "$want" ]; then
        printf 'completing "%s": got "%s", want "%s"\n' "$*" "$got" "$want"
        failed=1
    fi
}

expect "-d -h -w " boardset -
expect "1,0,0 1,0,1 " boardset -w 1,0,
expect "get " boardreg ge
expect "--trace " boardreg --tr
expect "dump " boardreg -t 500 du
expect "--output -o " boardreg dump -
expect "--device " boardreg --dev
# load <addr> <file>: an address first, never a file there; then the file.
expect "0x00 0x10 0x20 " boardreg load ""
expect "0x20 " boardreg -d /dev/ttyACM0 load 0x2
expect "$scratch/block.bin " boardreg load 0x20 "$scratch/bl"
expect "--trickle --truncate " boardsim --tr
expect "--late --length --letter --line --link --log --log-limit " boardsim --l
# -d takes a path that is no serial device too: an emulator's link.
touch "$scratch/my board"
expect "$scratch/my board " boardreg -d "$scratch/my"
expect "$scratch/my board " boardset -d "$scratch/my"
# Option values are offered, or nothing: never the options.
expect "1,0,0,0 1,1,0,1 " boardsim -s 1
expect "" boardsim --delay ""
expect "" boardsim -n -
# Names with blanks are inserted quoted: bash does it for -o filenames.
for tool in boardset boardreg boardsim; do
    registered=$(bash -c 'source "$1/$2"; complete -p "$2"' sh "$completions" "$tool")
    case $registered in *"-o filenames"*) ;; *) echo "$tool: names are not quoted: $registered"; failed=1 ;; esac
done
[ $failed -eq 0 ] && echo "completions offer what they should"
exit $failed
