#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The unit that applies a board's settings whenever the board is there:
# systemd-analyze verify accepts it (in a scratch root holding this
# machine's units, the unit and boardset), it binds to the device its
# instance names and is wanted by it, its exposure rating is 2.0 or lower,
# and its command, with the settings of an /etc/boardset file, sets an
# emulated board.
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
instance=concentrator_gw1
printf 'SETTINGS=1,0,1\n' >"$root/etc/boardset/$instance.conf"
systemd-analyze verify --man=no --root="$root" "boardset@$instance.service" boardset.target ||
    { echo "systemd-analyze refuses the unit"; exit 1; }
# 20 is an exposure of 2.0 (the scale is tenths).
systemd-analyze security --offline=true --threshold=20 --root="$root" "boardset@$instance.service" \
    >"$scratch/security" 2>&1 || { grep -E '✗|Overall' "$scratch/security"; echo "the unit is exposed"; exit 1; }
grep Overall "$scratch/security"

# What the unit must say, beyond parsing: it comes before the radio
# software's target, it cannot hold the boot up, and it may open the board.
unit="$source_dir/packaging/systemd/boardset@.service"
property() { sed -n "s/^$1=//p" "$unit"; }
[ "$(property Before)" = boardset.target ] && ! property After | grep -q boardset.target ||
    { echo "the unit is not ordered before boardset.target"; exit 1; }
[ -n "$(property TimeoutStartSec)" ] && [ "$(property TimeoutStartSec)" != infinity ] ||
    { echo "the unit has no start time-out"; exit 1; }
property SupplementaryGroups | grep -qw dialout || { echo "the unit cannot open the board"; exit 1; }
# Bound to the device its instance names, and started when it appears: a
# board that comes late is set then, one that goes stops the unit.
[ "$(property BindsTo)" = 'dev-%i.device' ] && [ "$(property After)" = 'dev-%i.device' ] ||
    { echo "the unit is not bound to its device"; exit 1; }
[ "$(property WantedBy)" = 'dev-%i.device' ] || { echo "the device does not start the unit"; exit 1; }
property DeviceAllow | grep -qx '/dev/%I rw' || { echo "the unit may not open its device"; exit 1; }
# Each directive takes the instance as it must: escaped where a unit or a
# file is named by it, unescaped where it is the device's path. A name
# that escaping changes (a by-id path) tells %i from %I; concentrator_gw1
# cannot.
escaped='serial-by\x2did-usb\x2dBoard_1\x2dif00'
device=/dev/$(systemd-escape --unescape "$escaped")
expand() { local value=${1//%i/$escaped}; printf '%s' "${value//%I/${device#/dev/}}"; }
device_unit=$(systemd-escape --path --suffix=device "$device")
for directive in "BindsTo:$device_unit" "After:$device_unit" "WantedBy:$device_unit" \
    "DeviceAllow:$device rw" "ConditionPathExists:/etc/boardset/$escaped.conf" \
    "EnvironmentFile:/etc/boardset/$escaped.conf" \
    "ExecStart:/usr/bin/boardset -d $device -w \${SETTINGS}"; do
    name=${directive%%:*}
    got=$(expand "$(property "$name")")
    [ "$got" = "${directive#*:}" ] ||
        { echo "$name= for boardset@$escaped.service is '$got', not '${directive#*:}'"; exit 1; }
done
grep -q 'SYSTEMD_WANTS}+="boardset@concentrator_gw1.service"' "$source_dir/packaging/udev/99-boardset.rules" &&
    grep -q 'SYMLINK+="concentrator_gw1"' "$source_dir/packaging/udev/99-boardset.rules" ||
    { echo "the udev rule starts no unit for the name it gives"; exit 1; }
# Without the tag systemd makes no device unit, and plugging in starts nothing.
grep -v '^#' "$source_dir/packaging/udev/99-boardset.rules" | grep -q 'TAG+="systemd"' ||
    { echo "the udev rule tags no device for systemd"; exit 1; }

# The command as systemd runs it, on the device its instance names (here
# the emulator's), with SETTINGS from the file.
start_boardsim "$build_dir/boardsim" "$scratch/board" --settings 0,0,0,0
exec_start=$(sed -n 's/^ExecStart=//p' "$source_dir/packaging/systemd/boardset@.service")
exec_start=${exec_start//\/usr\/bin\/boardset/$build_dir/boardset}
exec_start=${exec_start//\/dev\/%I/$scratch/board}
run_unit() { # run_unit CONF: the unit's command with CONF's variables
    (
        eval "$1"
        eval "set -- $exec_start"
        "$@"
    )
}
run_unit "SETTINGS=1,0,1" >"$scratch/first" ||
    { cat "$scratch/first"; echo "the unit's command failed"; exit 1; }
grep -q "same data" "$scratch/first" && { echo "the first run wrote nothing"; exit 1; }
run_unit "SETTINGS=1,0,1" >"$scratch/second"
grep -q "same data as in flash -> do nothing" "$scratch/second" ||
    { cat "$scratch/second"; echo "the second run wrote again"; exit 1; }
echo "boot unit test passed"
