#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Makes the systemd guest a gateway as its administrator would, before it
# boots: boardset in /usr/bin, the unit and its target installed, the
# example udev rule with the gadget board's USB ids and serial number filled
# in, the board's settings, and its unit enabled.
#   boot_unit_prepare.sh ROOT   (SOURCE_DIR and BOARDSET_BIN in the environment)
set -euo pipefail
root=$1
install -m 755 "$BOARDSET_BIN" "$root/usr/bin/boardset"
install -m 644 "$SOURCE_DIR"/packaging/systemd/boardset@.service \
    "$SOURCE_DIR"/packaging/systemd/boardset.target "$root/usr/lib/systemd/system/"
sed -e 's/VVVV/1d6b/; s/PPPP/0104/; s/SSSS/guest0001/' "$SOURCE_DIR/packaging/udev/99-boardset.rules" \
    >"$root/etc/udev/rules.d/99-boardset.rules"
mkdir -p "$root/etc/boardset"
printf 'SETTINGS=1,1,0\n' >"$root/etc/boardset/concentrator_gw1.conf"
# What systemctl enable does, from the unit's [Install] section.
wants="$root/etc/systemd/system/dev-concentrator_gw1.device.wants"
mkdir -p "$wants"
ln -sf /usr/lib/systemd/system/boardset@.service "$wants/boardset@concentrator_gw1.service"
