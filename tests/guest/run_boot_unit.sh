# SPDX-License-Identifier: MIT
# Run in the systemd guest: the boot unit follows its board. Enabled at
# boot with no board there, it neither runs nor fails; the board's arrival
# (the ACM gadget bound to the dummy controller) gives it its stable name
# and starts the unit, which writes the settings of its configuration; its
# removal stops the unit; each later arrival sets the board again, whether
# the unit is started by the udev rule alone (SYSTEMD_WANTS) or by being
# enabled alone (WantedBy= its device).
unit=boardset@concentrator_gw1.service
fail() {
    echo "boot unit: $*"
    systemctl status --no-pager "$unit" 2>&1 | tail -n 15
    journalctl --no-pager -b -u "$unit" 2>&1 | tail -n 15
    exit 1
}
state() { systemctl show -P ActiveState "$unit"; }
# Waits up to 30 s for the unit to reach state $1.
wait_for() {
    for _ in $(seq 300); do
        [ "$(state)" = "$1" ] && return 0
        sleep 0.1
    done
    fail "the unit is $(state), not $1"
}
start_board() {
    /guest/bin/boardsim --line /dev/ttyGS0 --settings "$1" >/tmp/board.out 2>/tmp/board.err &
    board=$!
    for _ in $(seq 100); do
        [ -s /tmp/board.out ] && return 0
        sleep 0.05
    done
    fail "the emulator did not start: $(cat /tmp/board.err)"
}
stop_board() { kill "$board"; wait "$board" 2>/dev/null; }
settings() { /usr/bin/boardset -d /dev/concentrator_gw1 | sed -n 1,4p | tr '\n' ' '; }

[ "$(state)" = inactive ] && ! systemctl is-failed -q "$unit" ||
    fail "with no board at boot the unit is $(state)"
. /guest/gadget.sh
gadget_make

rule=/etc/udev/rules.d/99-boardset.rules
for round in first second third; do
    case $round in
    second) systemctl disable -q "$unit" ;;
    third)
        sed -i 's/, ENV{SYSTEMD_WANTS}+="[^"]*"//' "$rule"
        grep -q SYSTEMD_WANTS "$rule" && fail "the rule still starts the unit"
        udevadm control --reload
        systemctl enable -q "$unit"
        ;;
    esac
    start_board 1,0,0,0
    echo dummy_udc.0 >"$GADGET_UDC" || fail "cannot bind the gadget"
    wait_for active
    [ "$(systemctl show -P Result "$unit")" = success ] || fail "the $round run did not succeed"
    [ "$(readlink -f /dev/concentrator_gw1)" = /dev/ttyACM0 ] || fail "no stable name"
    [ "$(settings)" = "datavalid: 1 ant: 1 led select: 1 led function: 0 " ] ||
        fail "after the $round arrival the board holds: $(settings)"
    echo "boot unit: the $round arrival set the board"
    echo >"$GADGET_UDC"
    wait_for inactive
    systemctl is-failed -q "$unit" && fail "the removal failed the unit"
    echo "boot unit: the $round removal stopped the unit"
    stop_board
done
echo "boot unit: passed"
