#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Debian packages cross-built as Debian's cross builders build them:
# from a fresh clone of the current commit, dpkg-buildpackage -aARCH with the
# nocheck profile (the test-only build dependencies are not there for a
# foreign architecture, and nothing built for it runs at build time), then
# lintian on the result and a look at what the packages hold.
#   scripts/debian-cross.sh [ARCH...]   # arm64 armhf by default
# Needs the cross compilers (g++-aarch64-linux-gnu, g++-arm-linux-gnueabihf)
# and, for dpkg-shlibdeps, the architectures added to dpkg with the target's
# libc6.
set -euo pipefail
case ${1:-} in -h | --help) sed -n '3,/^set /{/^#/s/^# \{0,1\}//p}' "$0"; exit 0 ;; esac
source_dir=$(cd "$(dirname "$0")/.." && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
[ $# -gt 0 ] || set -- arm64 armhf
version=$(dpkg-parsechangelog -l "$source_dir/debian/changelog" -S Version)

for arch in "$@"; do
    folder=$scratch/$arch
    mkdir -p "$folder"
    git clone -q "$source_dir" "$folder/boardset"
    echo "dpkg-buildpackage -a$arch"
    (cd "$folder/boardset" &&
        DEB_BUILD_OPTIONS="nocheck parallel=$(nproc)" dpkg-buildpackage -us -uc -b -a"$arch" -Pnocheck \
            >"$folder/build.log" 2>&1) ||
        { tail -n 60 "$folder/build.log"; echo "dpkg-buildpackage -a$arch failed"; exit 1; }
    grep -q 'ctest' "$folder/build.log" && { echo "tests ran in the cross build"; exit 1; }
    multiarch=$(dpkg-architecture -a"$arch" -qDEB_HOST_MULTIARCH 2>/dev/null)
    # Every package of its architecture, or of all; every program built for it.
    for package in boardset:"$arch" boardsim:"$arch" libboardlink0:"$arch" libboardlink-dev:"$arch" \
        boardset-ansible:all python3-boardlink:all; do
        deb=$folder/${package%%:*}_${version}_${package#*:}.deb
        [ -f "$deb" ] || { echo "no $(basename "$deb"):"; ls "$folder"; exit 1; }
        echo "$(basename "$deb"): $(dpkg-deb -f "$deb" Architecture), depends on: $(dpkg-deb -f "$deb" Depends)"
    done
    dpkg-deb -x "$folder/boardset_${version}_$arch.deb" "$folder/root"
    dpkg-deb -x "$folder/libboardlink0_${version}_$arch.deb" "$folder/root"
    case $arch in arm64) machine=AArch64 ;; armhf) machine=ARM ;; *) machine=unknown ;; esac
    for binary in "$folder/root/usr/bin/boardset" "$folder/root/usr/bin/boardreg" \
        "$folder/root/usr/lib/$multiarch/libboardlink.so.0"; do
        readelf -h "$binary" | grep -Eq "Machine: +$machine\$" ||
            { echo "$binary is not built for $arch"; readelf -h "$binary" | grep Machine; exit 1; }
    done
    tags=$(lintian --pedantic -I --tag-display-limit 0 "$folder"/*.changes 2>&1 |
        grep -E '^[EWIP]: ' || true)
    [ -z "$tags" ] || { echo "$tags"; exit 1; }
done
echo "the cross-built Debian packages build and pass lintian: $*"
