#!/bin/sh
# SPDX-License-Identifier: MIT
# Writes the settings given as the argument (ant,led_select,led_tx: three
# numbers) to every board whose device path comes on standard input, eight at
# a time, each run bounded by `timeout`, then reads each board back. Exits 0
# when every board was written and read back holding the values, 123 when at
# least one was not (xargs' own status for that; each such device is named on
# standard error), 2 for bad settings or no device at all. For instance:
#   boardreg list | awk -F'\t' '$2 == "1d50:6089" { print $1 }' |
#       examples/provision_boards.sh 1,0,1
if [ "${1:-}" = --one ]; then
    settings=$2 device=$3
    out=$(timeout 30 boardset -d "$device" -w "$settings" 2>&1) ||
        { echo "$device: failed" >&2; exit 1; }
    # boardset exits 0 after a failed write: its line tells.
    case $out in *ERROR*) echo "$device: failed" >&2; exit 1 ;; esac
    back=$(timeout 30 boardset -d "$device" 2>&1) ||
        { echo "$device: cannot be read back" >&2; exit 1; }
    IFS=, read -r ant select function <<EOF_SETTINGS
$settings
EOF_SETTINGS
    want="datavalid: 1
ant: $(expr "$ant" + 0)
led select: $(expr "$select" + 0)
led function: $(expr "$function" + 0)"
    [ "$(printf '%s\n' "$back" | head -n 4)" = "$want" ] ||
        { echo "$device: holds other values after the write" >&2; exit 1; }
    exit 0
fi

settings=${1:-}
case $settings in
    *[!0-9,]* | *,*,*,* | ,* | *, | *,,*) settings= ;;
    [0-9]*,[0-9]*,[0-9]*) ;;
    *) settings= ;;
esac
[ -n "$settings" ] ||
    { echo "usage: provision_boards.sh ant,led_select,led_tx (three numbers) <devices" >&2; exit 2; }
devices=$(cat)
[ -n "$devices" ] || { echo "provision_boards.sh: no device on standard input" >&2; exit 2; }
# Each board's failure becomes status 1, so that xargs goes on with the rest
# (a 255 would stop it at once).
printf '%s\n' "$devices" | xargs -r -n 1 -P 8 "$0" --one "$settings"
