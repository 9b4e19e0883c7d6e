#!/bin/busybox sh
# SPDX-License-Identifier: MIT
# The guest's first process: loads the USB modules, makes the ACM gadget on
# the dummy controller (the host side is /dev/ttyACM0 from cdc_acm, the board
# side /dev/ttyGS0), runs the command in /guest/run, prints its exit status
# as the line "guest status N" and powers the guest off.
/bin/busybox --install -s /bin
export PATH=/bin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
mkdir -p /dev/pts /tmp /etc
mount -t devpts devpts /dev/pts
mount -t tmpfs tmpfs /tmp
mount -t configfs configfs /sys/kernel/config 2>/dev/null

# udev's stable names, as far as the tests need them: mdev runs the hotplug
# script for every ttyACM that comes and goes.
echo 'ttyACM[0-9]+ 0:0 600 */guest/hotplug.sh' >/etc/mdev.conf
mdev -d

fail() {
    echo "guest: $*"
    echo "guest status 125"
    poweroff -f
}

. /guest/gadget.sh
gadget_make
echo dummy_udc.0 >"$GADGET_UDC" || fail "cannot bind the gadget"

for _ in $(seq 100); do
    [ -c /dev/ttyACM0 ] && [ -c /dev/ttyGS0 ] && [ -e /dev/serial/by-id ] && break
    sleep 0.05
done
[ -c /dev/ttyACM0 ] || fail "no /dev/ttyACM0"
[ -c /dev/ttyGS0 ] || fail "no /dev/ttyGS0"

cd /tmp
sh /guest/run
echo "guest status $?"
poweroff -f
