# SPDX-License-Identifier: MIT
# Run in the guest: the link against the C floor, on the real driver and, for
# comparison in the same guest, on a pseudo-terminal.
cd /tmp
/guest/bin/boardsim --line /dev/ttyGS0 >/tmp/line.out &
line_board=$!
/guest/bin/boardsim >/tmp/pty.out &
pty_board=$!
sleep 1
echo
echo "== cdc_acm: /dev/ttyACM0, the board on /dev/ttyGS0"
/guest/bin/line_bench /dev/ttyACM0 || exit 1
echo "== pseudo-terminal: $(cat /tmp/pty.out)"
/guest/bin/line_bench "$(cat /tmp/pty.out)" || exit 1
kill $line_board $pty_board
