#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The unit that applies a board's settings at boot: systemd-analyze verify
# accepts it (in a scratch root holding this machine's units, the unit and
# boardset), and its command, with the variables of an /etc/boardset file,
# sets an emulated board.
set -euo pipefail
build_dir=$(cd "$1" && pwd)
source_dir=$(cd "$2" && pwd)
command -v systemd-analyze >/dev/null || { echo "systemd-analyze is not installed: skipped"; exit 77; }
[ -d /lib/systemd/system ] || { echo "no systemd units on this machine: skipped"; exit 77; }
source "$source_dir/scripts/with_boardsim.sh"

root="$scratch/root"
units="$root/usr/lib/systemd/system"
mkdir -p "$units" "$root/usr/bin" "$root/etc/boardset"
cp -a /lib/systemd/system/. "$units/"
cp "$source_dir"/packaging/systemd/* "$units/"
cp "$build_dir/boardset" "$root/usr/bin/"
printf 'SETTINGS=1,0,1\n' >"$root/etc/boardset/ttyACM0.conf"
systemd-analyze verify --man=no --root="$root" boardset@ttyACM0.service boardset.target ||
    { echo "systemd-analyze refuses the unit"; exit 1; }

# What the unit must say, beyond parsing: it comes before the radio
# software's target, it cannot hold the boot up, and it may open the board.
unit="$source_dir/packaging/systemd/boardset@.service"
property() { sed -n "s/^$1=//p" "$unit"; }
[ "$(property Before)" = boardset.target ] && ! property After | grep -q boardset.target ||
    { echo "the unit is not ordered before boardset.target"; exit 1; }
[ -n "$(property TimeoutStartSec)" ] && [ "$(property TimeoutStartSec)" != infinity ] ||
    { echo "the unit has no start time-out"; exit 1; }
property SupplementaryGroups | grep -qw dialout || { echo "the unit cannot open the board"; exit 1; }

# The command as systemd runs it: DEVICE from the file, or /dev/NAME.
start_boardsim "$build_dir/boardsim" "$scratch/board" --settings 0,0,0,0
exec_start=$(sed -n 's/^ExecStart=//p' "$source_dir/packaging/systemd/boardset@.service")
run_unit() { # run_unit CONF: the unit's command with CONF's variables
    (
        DEVICE=/dev/ttyACM0
        eval "$1"
        eval "set -- ${exec_start//\/usr\/bin\/boardset/$build_dir/boardset}"
        "$@"
    )
}
run_unit "DEVICE=$scratch/board; SETTINGS=1,0,1" >"$scratch/first" ||
    { cat "$scratch/first"; echo "the unit's command failed"; exit 1; }
grep -q "same data" "$scratch/first" && { echo "the first run wrote nothing"; exit 1; }
run_unit "DEVICE=$scratch/board; SETTINGS=1,0,1" >"$scratch/second"
grep -q "same data as in flash -> do nothing" "$scratch/second" ||
    { cat "$scratch/second"; echo "the second run wrote again"; exit 1; }
echo "boot unit test passed"
