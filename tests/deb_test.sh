#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the Debian package, unpacks it into a scratch root and runs the tool
# from there.
set -euo pipefail
for tool in dpkg-deb dpkg-shlibdeps; do
    command -v "$tool" >/dev/null || { echo "$tool is not installed: skipped"; exit 77; }
done
build_dir=$1
version=$2

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
(cd "$scratch" && cpack --config "$build_dir/CPackConfig.cmake" -B "$scratch/out" >/dev/null)
arch=$(dpkg --print-architecture)
deb="$scratch/out/boardset_${version}_${arch}.deb"
[ -f "$deb" ] || { echo "no $deb:"; ls "$scratch/out"; exit 1; }
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || { echo "wrong version"; exit 1; }

dpkg-deb -x "$deb" "$scratch/root"
for file in usr/bin/boardset usr/bin/boardreg usr/bin/boardsim \
    usr/share/man/man1/boardset.1 usr/share/man/man1/boardreg.1 usr/share/man/man1/boardsim.1 \
    usr/include/boardlink/link.hpp usr/include/boardlink/frame.hpp usr/include/boardlink/handle.hpp \
    usr/lib/libboardlink.a usr/lib/cmake/boardlink/boardlinkConfig.cmake \
    usr/lib/pkgconfig/boardlink.pc; do
    [ -e "$scratch/root/$file" ] || { echo "missing from the package: $file"; exit 1; }
done

status=0
"$scratch/root/usr/bin/boardset" -h 2>"$scratch/usage" || status=$?
[ "$status" -eq 1 ] || { echo "boardset -h exited $status"; exit 1; }
head -n 1 "$scratch/usage" | grep -qx "Available options:" || { cat "$scratch/usage"; exit 1; }
echo "deb test passed: $(basename "$deb")"
