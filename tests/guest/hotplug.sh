#!/bin/busybox sh
# SPDX-License-Identifier: MIT
# Run by mdev in the guest for each ttyACM that comes or goes: gives it the
# stable name udev would, so that a program can follow the board across a
# replug.
DEVNAME=${MDEV:-$DEVNAME}
case "$DEVNAME" in
ttyACM*) ;;
*) exit 0 ;;
esac
link=/dev/serial/by-id/usb-boardset_concentrator_guest0001-if00
case "$ACTION" in
add)
    /bin/busybox mkdir -p /dev/serial/by-id
    /bin/busybox ln -sfn "../../$DEVNAME" "$link"
    ;;
remove)
    [ "$(/bin/busybox readlink "$link")" = "../../$DEVNAME" ] && /bin/busybox rm -f "$link"
    ;;
esac
exit 0
