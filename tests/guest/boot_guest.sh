#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Boots a Debian kernel under QEMU with the real USB CDC-ACM driver and runs
# a script there, against a board played through the ACM gadget.
#
#   boot_guest.sh CACHE_DIR RUN_SCRIPT PROGRAM...
#
# The kernel comes from the Debian archive the machine already uses: an
# installed linux-image package, or the current one fetched with
# `apt-get download` into CACHE_DIR. The PROGRAMs go to /guest/bin in the
# guest, with the shared libraries a dynamically linked one names (from
# GUEST_LIBRARY_DIR, the target's C library); RUN_SCRIPT runs there as
# /guest/run, its output comes back on standard output, and its exit status
# becomes ours. Exit 77 (a skip) when QEMU, busybox-static or the kernel
# package cannot be had.
#
# GUEST_ARCH=arm64 boots Debian's arm64 kernel on QEMU's virt machine
# instead (qemu-system-arm, dpkg --add-architecture arm64): busybox-static
# and the kernel package of arm64 are downloaded, not installed.
#
# GUEST_INIT=systemd boots a minimal Debian system with systemd and udev
# instead of busybox (made once into CACHE_DIR with debootstrap, from the
# machine's Debian archive): RUN_SCRIPT runs as a service once the system
# is up, and GUEST_PREPARE, a script given the guest's root folder, may add
# to it before it is packed (units to enable at boot, udev rules).
set -euo pipefail

cache=$1
run_script=$2
shift 2
here=$(cd "$(dirname "$0")" && pwd)
GUEST_TIME_LIMIT=${GUEST_TIME_LIMIT:-600}
arch=${GUEST_ARCH:-amd64}
init=${GUEST_INIT:-busybox}
qemu_package=qemu-system-x86

skip() {
    echo "SKIPPED: $* (apt-get install $qemu_package busybox-static; the kernel comes from" \
        "linux-image-$arch)"
    exit 77
}

# Extracts the files PATTERN... of package PACKAGE (downloaded into the
# cache once) into the cache; prints where they are.
unpack_package() {
    local package=$1 deb tree
    shift
    deb=$(ls "$cache/${package%%:*}"_*.deb 2>/dev/null | head -n 1 || true)
    if [ -z "$deb" ]; then
        (cd "$cache" && apt-get download "$package" >/dev/null 2>&1) || return 1
        deb=$(ls "$cache/${package%%:*}"_*.deb | head -n 1)
    fi
    tree=$cache/tree-$(basename "$deb" .deb)
    if [ ! -d "$tree" ]; then
        rm -rf "$tree.part"
        mkdir -p "$tree.part"
        dpkg-deb --fsys-tarfile "$deb" | tar -x -C "$tree.part" --wildcards "$@"
        mv "$tree.part" "$tree"
    fi
    echo "$tree"
}

mkdir -p "$cache"
case $arch in
amd64)
    qemu_package=qemu-system-x86
    [ "$(uname -m)" = x86_64 ] || skip "the guest is an x86_64 kernel; this machine is $(uname -m)"
    qemu=$(command -v qemu-system-x86_64) || skip "no qemu-system-x86_64"
    machine=(-smp 2)
    serial_console=ttyS0
    busybox=/bin/busybox
    [ -x "$busybox" ] && ! ldd "$busybox" >/dev/null 2>&1 || skip "no static busybox"
    ;;
arm64)
    qemu_package=qemu-system-arm
    qemu=$(command -v qemu-system-aarch64) || skip "no qemu-system-aarch64"
    # TCG: one emulated Cortex-A57 per host core QEMU may use.
    machine=(-M virt -cpu cortex-a57 -smp 2)
    serial_console=ttyAMA0
    busybox_tree=$(unpack_package busybox-static:arm64 ./bin/busybox) ||
        skip "cannot download busybox-static:arm64 (dpkg --add-architecture arm64)"
    busybox=$busybox_tree/bin/busybox
    ;;
*) echo "boot_guest: no guest for GUEST_ARCH=$arch"; exit 2 ;;
esac
# The machine's own busybox packs the initramfs.
pack_busybox=/bin/busybox
[ -x "$pack_busybox" ] || skip "no busybox on this machine to pack the initramfs"

modules=(configfs usb-common usbcore udc-core libcomposite dummy_hcd u_serial usb_f_acm cdc-acm)

# The kernel and its modules: an installed image where there is one (of the
# machine's own architecture), else the archive's current package,
# downloaded once.
kernel_tree=
for image in /boot/vmlinuz-*-"$arch"; do
    version=${image#/boot/vmlinuz-}
    if [ "$arch" = "$(dpkg --print-architecture)" ] && [ -f "$image" ] &&
        [ -d "/lib/modules/$version/kernel/drivers/usb/gadget" ]; then
        kernel_tree=/
        kernel_version=$version
    fi
done
if [ -z "$kernel_tree" ]; then
    package=$(apt-cache depends "linux-image-$arch:$arch" 2>/dev/null |
        awk '/Depends: linux-image-[0-9]/ { print $2; exit }') ||
        true
    [ -n "$package" ] || skip "the archive offers no linux-image-$arch"
    kernel_tree=$(unpack_package "$package" './boot/vmlinuz-*' './lib/modules/*/kernel/fs/configfs' \
        './lib/modules/*/kernel/drivers/usb') || skip "cannot download $package"
    image=$(ls "$kernel_tree"/boot/vmlinuz-*)
    kernel_version=${image##*/vmlinuz-}
fi
image=$kernel_tree/boot/vmlinuz-$kernel_version
module_dir=$kernel_tree/lib/modules/$kernel_version/kernel

# QEMU boots the uncompressed kernel directly, in half the time: it is the
# first xz, gzip or zstd stream in the image.
# (arm64's image is the kernel itself, uncompressed.)
vmlinux=$cache/vmlinux-$kernel_version
if [ "$arch" = amd64 ] && [ ! -s "$vmlinux" ]; then
    for format in 'xz:\xfd7zXZ\x00' 'gzip:\x1f\x8b\x08' 'zstd:\x28\xb5\x2f\xfd'; do
        tool=${format%%:*}
        offset=$(LC_ALL=C grep -obUaP "${format#*:}" "$image" | head -n 1 | cut -d: -f1 || true)
        [ -n "$offset" ] || continue
        case $tool in
        xz) tail -c +$((offset + 1)) "$image" | xz -dc --single-stream >"$vmlinux.part" 2>/dev/null || true ;;
        gzip) tail -c +$((offset + 1)) "$image" | gzip -dc >"$vmlinux.part" 2>/dev/null || true ;;
        zstd) tail -c +$((offset + 1)) "$image" | zstd -dc >"$vmlinux.part" 2>/dev/null || true ;;
        esac
        if [ "$(head -c 4 "$vmlinux.part" | od -An -tx1 | tr -d ' ')" = 7f454c46 ]; then
            mv "$vmlinux.part" "$vmlinux"
            break
        fi
    done
    rm -f "$vmlinux.part"
fi
boot_image=$vmlinux
[ -s "$vmlinux" ] || boot_image=$image

# A minimal Debian system with systemd and udev, made once: what the
# machine's own archive and release give.
systemd_root() {
    local suite mirror tree
    command -v debootstrap >/dev/null || skip "no debootstrap for a systemd guest"
    suite=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
    [ -n "$suite" ] || skip "no release name in /etc/os-release"
    mirror=$(sed -n 's/^URIs: *\([^ ]*\/debian\)$/\1/p' /etc/apt/sources.list.d/*.sources 2>/dev/null |
        head -n 1)
    [ -n "$mirror" ] || mirror=$(awk '$1 == "deb" && $3 == "'"$suite"'" { print $2; exit }' \
        /etc/apt/sources.list 2>/dev/null)
    tree=$cache/systemd-root-$suite-$arch
    if [ ! -d "$tree" ]; then
        rm -rf "$tree.part"
        debootstrap --arch="$arch" --variant=minbase --include=systemd,udev,kmod "$suite" "$tree.part" \
            "${mirror:-http://deb.debian.org/debian}" >"$cache/debootstrap.log" 2>&1 ||
            { tail -n 5 "$cache/debootstrap.log"; skip "debootstrap failed"; }
        # What a guest of one boot never reads.
        rm -rf "$tree.part"/usr/share/{doc,man,info,locale} "$tree.part"/var/cache/apt/* \
            "$tree.part"/var/lib/apt/lists/*
        mv "$tree.part" "$tree"
    fi
    echo "$tree"
}

# The initramfs: busybox (or the systemd guest's system), the modules, the
# programs and the scripts.
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
if [ "$init" = systemd ]; then
    system=$(systemd_root)
    cp -a "$system/." "$root/"
fi
mkdir -p "$root/bin" "$root/proc" "$root/sys" "$root/dev" "$root/guest/bin" "$root/guest/modules"
[ "$init" = systemd ] || cp "$busybox" "$root/bin/busybox"
for module in "${modules[@]}"; do
    found=$(find "$module_dir" -name "$module.ko*" | head -n 1)
    [ -n "$found" ] || skip "the kernel package has no $module module"
    case $found in
    *.ko.xz) xz -dc "$found" >"$root/guest/modules/$module.ko" ;;
    *.ko.zst) zstd -qdc "$found" >"$root/guest/modules/$module.ko" ;;
    *) cp "$found" "$root/guest/modules/$module.ko" ;;
    esac
done
# A dynamically linked program brings its loader and libraries, from the
# target's C library, into /lib.
copy_libraries() {
    local binary=$1 name
    for name in $(readelf -d "$binary" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p') \
        $(readelf -l "$binary" | sed -n 's|.*program interpreter: /lib/\([^]]*\)\]|\1|p'); do
        [ -e "$root/lib/$name" ] && continue
        [ -n "${GUEST_LIBRARY_DIR:-}" ] && [ -e "$GUEST_LIBRARY_DIR/$name" ] ||
            { echo "boot_guest: $binary needs $name, not in GUEST_LIBRARY_DIR"; exit 1; }
        mkdir -p "$root/lib"
        cp -L "$GUEST_LIBRARY_DIR/$name" "$root/lib/$name"
        copy_libraries "$root/lib/$name"
    done
}
for program in "$@"; do
    cp "$program" "$root/guest/bin/"
    copy_libraries "$program"
done
cp "$run_script" "$root/guest/run"
cp "$here/gadget.sh" "$root/guest/gadget.sh"
if [ "$init" = systemd ]; then
    # systemd is the first process; the script is a service once the system
    # is up, on the console, and the guest powers off after it.
    units=$root/etc/systemd/system
    cat >"$units/guest-run.service" <<'UNIT'
[Unit]
Description=The guest's test script
After=multi-user.target systemd-udev-settle.service
[Service]
Type=oneshot
StandardOutput=tty
StandardError=tty
TTYPath=/dev/console
ExecStart=/bin/sh -c 'cd /tmp && sh /guest/run; echo "guest status $?"'
ExecStartPost=/bin/systemctl poweroff --force --force
[Install]
WantedBy=multi-user.target
UNIT
    mkdir -p "$units/multi-user.target.wants"
    ln -sf ../guest-run.service "$units/multi-user.target.wants/guest-run.service"
    # No login prompts on the console the script writes to.
    for getty in serial-getty@ttyS0.service serial-getty@ttyAMA0.service getty@tty1.service; do
        ln -sf /dev/null "$units/$getty"
    done
    : >"$root/etc/machine-id"
    [ -z "${GUEST_PREPARE:-}" ] || bash "$GUEST_PREPARE" "$root"
    init_path=/lib/systemd/systemd
    memory=2048
else
    cp "$here/init.sh" "$root/init"
    cp "$here/hotplug.sh" "$root/guest/hotplug.sh"
    chmod 755 "$root/init" "$root/guest/hotplug.sh"
    init_path=/init
    memory=1024
fi
(cd "$root" && find . | "$pack_busybox" cpio -o -H newc 2>/dev/null) >"$root.cpio"
trap 'rm -rf "$root" "$root.cpio"' EXIT

console=$(mktemp)
trap 'rm -rf "$root" "$root.cpio" "$console"' EXIT
# Software emulation: no KVM here. No network card (its boot ROM only delays).
status=0
timeout --kill-after=10 "$GUEST_TIME_LIMIT" "$qemu" -nographic -no-reboot "${machine[@]}" \
    -m "$memory" -nic none -kernel "$boot_image" -initrd "$root.cpio" \
    -append "console=$serial_console quiet loglevel=3 panic=-1 rdinit=$init_path" </dev/null |
    tee "$console" || status=$?
if [ "$status" -ne 0 ]; then
    echo "boot_guest: the guest did not end within ${GUEST_TIME_LIMIT} s (status $status)"
    exit 1
fi
result=$(tr -d '\r' <"$console" | sed -n 's/^guest status \([0-9]*\)$/\1/p' | tail -n 1)
[ -n "$result" ] || { echo "boot_guest: the guest ended without a status"; exit 1; }
exit "$result"
