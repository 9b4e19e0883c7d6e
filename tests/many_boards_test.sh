#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Sixteen emulated boards provisioned in parallel by the README's recipe: all
# but the one that fails hold the values, and the recipe's status says so.
set -euo pipefail
build_dir=$(cd "$1" && pwd)
source_dir=$(cd "$2" && pwd)
source "$source_dir/scripts/with_boardsim.sh"

broken=7 # this board answers the settings read with a bad letter
for i in $(seq 0 15); do
    faults=()
    [ "$i" -eq "$broken" ] && faults=(--letter k)
    start_boardsim "$build_dir/boardsim" "$scratch/board$i" --flash "$scratch/flash$i" \
        "${faults[@]}"
done

status=0
for i in $(seq 0 15); do echo "$scratch/board$i"; done |
    PATH="$build_dir:$PATH" "$source_dir/examples/provision_boards.sh" 1,0,1 \
        2>"$scratch/failed" || status=$?
[ "$status" -eq 123 ] || { echo "the recipe exited $status, not 123"; exit 1; }
[ "$(cat "$scratch/failed")" = "$scratch/board$broken: failed" ] ||
    { echo "named as failed:"; cat "$scratch/failed"; exit 1; }
for i in $(seq 0 15); do
    held=$(od -An -tx1 "$scratch/flash$i" 2>/dev/null | tr -d ' \n' || true)
    if [ "$i" -eq "$broken" ]; then
        [ -z "$held" ] || { echo "board $i was written"; exit 1; }
    else
        [ "$held" = "01010001" ] || { echo "board $i holds '$held'"; exit 1; }
    fi
done

# Without the broken board the recipe succeeds.
for i in $(seq 0 15); do [ "$i" -ne "$broken" ] && echo "$scratch/board$i"; done >"$scratch/good"
PATH="$build_dir:$PATH" "$source_dir/examples/provision_boards.sh" 1,0,1 <"$scratch/good"
echo "many boards test passed"
