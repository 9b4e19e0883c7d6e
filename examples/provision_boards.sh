#!/bin/sh
# SPDX-License-Identifier: MIT
# Writes the settings given as the argument (ant,led_select,led_tx) to every
# board whose device path comes on standard input, eight at a time, each run
# bounded by `timeout`. Exits 0 when every board holds the values, 123 when
# at least one does not (xargs' own status for that); the failed devices are
# named on standard error. For instance:
#   boardreg list | awk -F'\t' '$2 == "1d50:6089" { print $1 }' |
#       examples/provision_boards.sh 1,0,1
settings=${1:?usage: provision_boards.sh ant,led_select,led_tx}
# boardset exits 255 when it cannot read a board, which would stop xargs at
# once, and 0 after a failed write: both become 1, so the rest go on.
xargs -r -n 1 -P 8 sh -c '
    out=$(timeout 30 boardset -d "$1" -w "$0" 2>&1) || { echo "$1: failed" >&2; exit 1; }
    case $out in *ERROR*) echo "$1: failed" >&2; exit 1 ;; esac' "$settings"
