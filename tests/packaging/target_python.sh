#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# A Python of a foreign architecture, for the ctypes example of a cross
# build: Debian's python3.11-minimal cannot be installed beside the
# machine's own, so it and the libraries its interpreter and ctypes load
# are downloaded from the machine's archive (dpkg --add-architecture ARCH)
# into CACHE_DIR once and unpacked there. Prints a script that runs that
# Python under RUNNER (qemu-user); exits 77 when the packages cannot be had.
#   target_python.sh CACHE_DIR ARCH RUNNER...
set -euo pipefail
cache=$1
arch=$2
shift 2
root=$cache/python-$arch
if [ ! -x "$root/usr/bin/python3.11" ]; then
    rm -rf "$root.part"
    mkdir -p "$root.part" "$cache/debs-$arch"
    (cd "$cache/debs-$arch" &&
        apt-get download python3.11-minimal:"$arch" libpython3.11-minimal:"$arch" \
            libpython3.11-stdlib:"$arch" libffi8:"$arch" zlib1g:"$arch" libexpat1:"$arch" \
            >/dev/null 2>&1) || { echo "cannot download Python for $arch" >&2; exit 77; }
    for deb in "$cache/debs-$arch"/*.deb; do dpkg-deb -x "$deb" "$root.part"; done
    mv "$root.part" "$root"
fi
multiarch=$(dpkg-architecture -a"$arch" -qDEB_HOST_MULTIARCH 2>/dev/null)
cat >"$cache/python-$arch.sh" <<SCRIPT
#!/bin/sh
LD_LIBRARY_PATH="\${LD_LIBRARY_PATH:+\$LD_LIBRARY_PATH:}$root/lib/$multiarch:$root/usr/lib/$multiarch" \\
PYTHONHOME="$root/usr" exec $* "$root/usr/bin/python3.11" "\$@"
SCRIPT
chmod +x "$cache/python-$arch.sh"
echo "$cache/python-$arch.sh"
