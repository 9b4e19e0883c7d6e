#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Sixteen emulated boards provisioned in parallel by the recipe of doc/sharing.md: all
# but the one that fails hold the values, and the recipe's status says so.
set -euo pipefail
build_dir=$(cd "$1" && pwd)
source_dir=$(cd "$2" && pwd)
source "$source_dir/scripts/with_boardsim.sh"

broken=7    # this board answers the settings read with a bad letter
forgetful=11 # this one acknowledges the write and keeps nothing
spoiled=13   # this one keeps the write and spoils its answer: boardset says it failed
for i in $(seq 0 15); do
    faults=()
    [ "$i" -eq "$broken" ] && faults=(--letter k)
    [ "$i" -eq "$forgetful" ] && faults=(--fault-at 2 --forget)
    [ "$i" -eq "$spoiled" ] && faults=(--fault-at 2 --letter k)
    start_boardsim "$build_dir/boardsim" "$scratch/board$i" --flash "$scratch/flash$i" \
        "${faults[@]}"
done
# A path with a blank and a quote in it is one path.
mv "$scratch/board3" "$scratch/board 3'"
board3="$scratch/board 3'"
path_of() { if [ "$1" -eq 3 ]; then echo "$board3"; else echo "$scratch/board$1"; fi; }

status=0
for i in $(seq 0 15); do path_of "$i"; done |
    PATH="$build_dir:$PATH" "$source_dir/examples/provision_boards.sh" 01,0,1 \
        2>"$scratch/failed" || status=$?
[ "$status" -eq 123 ] || { echo "the recipe exited $status, not 123"; exit 1; }
# The spoiled board holds the values, but a write boardset reports failed is
# named failed all the same.
[ "$(sort "$scratch/failed")" = "$scratch/board$forgetful: holds other values after the write
$scratch/board$spoiled: failed: ERROR: FAIL TO SEND COMMAND
$scratch/board$broken: failed: ERROR: FAIL TO READ OUT BOARD ON $scratch/board$broken" ] ||
    { echo "named as failed:"; cat "$scratch/failed"; exit 1; }
for i in $(seq 0 15); do
    held=$(od -An -tx1 "$scratch/flash$i" 2>/dev/null | tr -d ' \n' || true)
    if [ "$i" -eq "$broken" ] || [ "$i" -eq "$forgetful" ]; then
        [ -z "$held" ] || { echo "board $i was written"; exit 1; }
    else
        [ "$held" = "01010001" ] || { echo "board $i holds '$held'"; exit 1; }
    fi
done

# Without the broken boards the recipe succeeds.
for i in $(seq 0 15); do
    [ "$i" -ne "$broken" ] && [ "$i" -ne "$forgetful" ] && path_of "$i"
done >"$scratch/good"
PATH="$build_dir:$PATH" "$source_dir/examples/provision_boards.sh" 1,0,1 <"$scratch/good"

# A name holding the text \033 stays text to the end: the recipe (sh, dash
# on Debian) prints what it is given with printf, never with echo, which
# would turn it into a real escape.
printf '%s\n' "$scratch/odd\\033[2J" | PATH="$build_dir:$PATH" \
    sh "$source_dir/examples/provision_boards.sh" 1,0,1 2>"$scratch/err" || true
grep -qF "$scratch/odd\\033[2J: failed: ERROR: FAIL TO CONNECT BOARD ON $scratch/odd\\134033[2J" \
    "$scratch/err" && ! grep -q $'\e' "$scratch/err" ||
    { echo "an escape reached the terminal:"; od -c "$scratch/err" | head; exit 1; }

# No device at all (a filter that matched nothing), or settings that are no
# three numbers: status 2, and no board is touched.
for case in "1,0,1:" "abc:$scratch/board0" "1,0:$scratch/board0" "1,0,1,1:$scratch/board0" \
    "1,0,300:$scratch/board0" "1,0,99999999999999999999:$scratch/board0"; do
    settings=${case%%:*} devices=${case#*:}
    status=0
    printf '%s' "$devices" | PATH="$build_dir:$PATH" \
        "$source_dir/examples/provision_boards.sh" "$settings" 2>"$scratch/err" || status=$?
    [ "$status" -eq 2 ] || { echo "'$settings' with '$devices' exited $status, not 2"; exit 1; }
    [ -s "$scratch/err" ] || { echo "'$settings' with '$devices' said nothing"; exit 1; }
done
# Without boardset to run, it says so, rather than failing every board.
status=0
echo "$scratch/board0" | PATH=/usr/bin:/bin BOARDSET=no-such-boardset \
    "$source_dir/examples/provision_boards.sh" 1,0,1 2>"$scratch/err" || status=$?
[ "$status" -eq 2 ] && grep -q "no-such-boardset not found" "$scratch/err" ||
    { echo "no boardset: exited $status"; cat "$scratch/err"; exit 1; }
echo "many boards test passed"
