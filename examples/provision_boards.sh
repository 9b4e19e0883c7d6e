#!/bin/sh
# SPDX-License-Identifier: MIT
# Writes the settings given as the argument (ant,led_select,led_tx: three
# numbers from 0 to 255) to every board whose device path comes on standard
# input, one path a line (blanks and quotes are part of the path), eight at
# a time, each run bounded by `timeout`, then reads each board back. Exits 0
# when every board was written and read back holding the values, 123 when at
# least one was not (xargs' own status for that; each such device is named
# on standard error with the reason), 2 for bad settings, no device at all,
# or no boardset to run. boardset is taken from PATH, or from $BOARDSET.
# For instance:
#   boardreg list | awk -F'\t' '$2 == "1d50:6089" { print $1 }' |
#       examples/provision_boards.sh 1,0,1
boardset=${BOARDSET:-boardset}

# The last line boardset printed, as the reason a board failed. Every
# outside text is printed with printf '%s': dash's echo would turn the \033
# of an escaped name back into a real escape.
reason() {
    printf '%s\n' "$1" | grep -v '^Note : ' | tail -n 1
}

if [ "${1:-}" = --one ]; then
    settings=$2 device=$3
    out=$(timeout 30 "$boardset" -d "$device" -w "$settings" 2>&1) ||
        { printf '%s: failed: %s\n' "$device" "$(reason "$out")" >&2; exit 1; }
    back=$(timeout 30 "$boardset" -d "$device" 2>&1) ||
        { printf '%s: cannot be read back: %s\n' "$device" "$(reason "$back")" >&2; exit 1; }
    IFS=, read -r ant select function <<EOF_SETTINGS
$settings
EOF_SETTINGS
    # Numbers, not their spelling: 01 is 1.
    want="datavalid: 1
ant: $(expr "$ant" + 0)
led select: $(expr "$select" + 0)
led function: $(expr "$function" + 0)"
    [ "$(printf '%s\n' "$back" | head -n 4)" = "$want" ] ||
        { printf '%s: holds other values after the write\n' "$device" >&2; exit 1; }
    exit 0
fi

usage() {
    echo "usage: provision_boards.sh ant,led_select,led_tx (three numbers from 0 to 255) <devices" >&2
    exit 2
}
settings=${1:-}
case $settings in
    *[!0-9,]* | *,*,*,* | ,* | *, | *,,*) usage ;;
    [0-9]*,[0-9]*,[0-9]*) ;;
    *) usage ;;
esac
IFS=, read -r ant select function <<EOF_SETTINGS
$settings
EOF_SETTINGS
for value in "$ant" "$select" "$function"; do
    # Long runs of digits are compared as text: no overflow in $(( )).
    digits=$(printf '%s' "$value" | sed 's/^0*//')
    [ "${#digits}" -le 3 ] && [ "${digits:-0}" -le 255 ] || usage
done
command -v "$boardset" >/dev/null 2>&1 || {
    printf 'provision_boards.sh: %s not found: put boardset on PATH, or set BOARDSET\n' "$boardset" >&2
    exit 2
}
devices=$(cat)
[ -n "$devices" ] || { echo "provision_boards.sh: no device on standard input" >&2; exit 2; }
# Each board's failure becomes status 1, so that xargs goes on with the rest
# (a 255 would stop it at once). One path a line: xargs -0 takes blanks and
# quotes as they are.
printf '%s\n' "$devices" | tr '\n' '\0' |
    BOARDSET=$boardset xargs -0 -r -n 1 -P 8 "$0" --one "$settings"
