# SPDX-License-Identifier: MIT
# Sourced in the guests (busybox's sh or the systemd guest's): the board's
# side of the real driver. gadget_make loads the USB modules (no modprobe:
# each after the ones it needs; one the kernel has already is no fault) and
# makes the ACM gadget of the board, not yet on the bus; writing
# dummy_udc.0 to $GADGET_UDC plugs it into the dummy controller (the host
# side is /dev/ttyACM0 from cdc_acm, the board side /dev/ttyGS0), a blank
# line unplugs it. The caller defines fail.
GADGET=/sys/kernel/config/usb_gadget/g1
GADGET_UDC=$GADGET/UDC
gadget_make() {
    for module in configfs usb-common usbcore udc-core libcomposite dummy_hcd u_serial \
        usb_f_acm cdc-acm; do
        insmod "/guest/modules/$module.ko" 2>/dev/null ||
            grep -q "^$(echo "$module" | tr - _) " /proc/modules || fail "cannot load $module"
    done
    grep -q ' /sys/kernel/config ' /proc/mounts || mount -t configfs configfs /sys/kernel/config
    mkdir -p "$GADGET/strings/0x409" "$GADGET/configs/c.1" "$GADGET/functions/acm.usb0"
    echo 0x1d6b >"$GADGET/idVendor"
    echo 0x0104 >"$GADGET/idProduct"
    echo "boardset" >"$GADGET/strings/0x409/manufacturer"
    echo "concentrator" >"$GADGET/strings/0x409/product"
    echo "guest0001" >"$GADGET/strings/0x409/serialnumber"
    ln -s "$GADGET/functions/acm.usb0" "$GADGET/configs/c.1/"
}
