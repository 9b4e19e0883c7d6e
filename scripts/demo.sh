#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds boardset and boardsim, then shows a read, a write and a read back
# against the emulated board. No hardware needed.
set -euo pipefail
cd "$(dirname "$0")/.."

cmake --preset default >/dev/null
cmake --build --preset default --target boardset boardsim >/dev/null

scratch=$(mktemp -d)
sim_pid=
cleanup() {
    if [ -n "$sim_pid" ]; then
        kill "$sim_pid" 2>/dev/null || true
        wait "$sim_pid" 2>/dev/null || true
    fi
    rm -rf "$scratch"
}
trap cleanup EXIT

board="$scratch/board"
./build/boardsim --link "$board" --settings 0,0,0,0 >"$scratch/tty" &
sim_pid=$!
for _ in $(seq 100); do
    [ -s "$scratch/tty" ] && break
    sleep 0.05
done
[ -s "$scratch/tty" ] || { echo "boardsim did not start" >&2; exit 1; }
echo "boardsim is emulating a board on $(head -n 1 "$scratch/tty"), linked at $board"

run() {
    echo
    echo "\$ boardset $*"
    ./build/boardset "$@"
}
run -d "$board"
run -d "$board" -w 1,0,1
run -d "$board"
run -d "$board" -w 1,0,1
