#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds boardset and boardsim, then shows a read, a write and a read back
# against the emulated board. No hardware needed.
set -euo pipefail
case ${1:-} in -h | --help) sed -n '3,/^set /{/^#/s/^# \{0,1\}//p}' "$0"; exit 0 ;; esac
cd "$(dirname "$0")/.."

cmake --preset default >/dev/null
cmake --build --preset default --target boardset boardreg boardsim man_pages >/dev/null

source scripts/with_boardsim.sh
board="$scratch/board"
start_boardsim ./build/boardsim "$board" --settings 0,0,0,0
echo "boardsim is emulating a board on $(head -n 1 "$board.tty"), linked at $board"

run() {
    echo
    echo "\$ boardset $*"
    ./build/boardset "$@"
}
run -d "$board"
run -d "$board" -w 1,0,1
run -d "$board"
run -d "$board" -w 1,0,1
