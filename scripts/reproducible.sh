#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the packages of the current commit twice, from two clones in two
# folders, and fails unless the .deb files are byte for byte the same.
set -euo pipefail
case ${1:-} in -h | --help) sed -n '3,/^set /{/^#/s/^# \{0,1\}//p}' "$0"; exit 0 ;; esac
cd "$(dirname "$0")/.."
# File times in the packages come from the commit, as Debian's builds do.
SOURCE_DATE_EPOCH=$(git log -1 --format=%ct)
export SOURCE_DATE_EPOCH
scratch=$(mktemp -d)
trap '[ -n "${KEEP:-}" ] || rm -rf "$scratch"' EXIT
for side in one two; do
    git clone -q --no-hardlinks . "$scratch/$side-source"
    cmake -S "$scratch/$side-source" -B "$scratch/$side-build" -G Ninja \
        -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBOARDSET_BUILD_TESTS=OFF \
        -DBOARDSET_BUILD_BENCH=OFF >/dev/null
    cmake --build "$scratch/$side-build" >/dev/null
    (cd "$scratch/$side-build" && cpack >/dev/null)
done
status=0
for deb in "$scratch"/one-build/*.deb; do
    other="$scratch/two-build/$(basename "$deb")"
    if cmp -s "$deb" "$other"; then
        echo "same: $(basename "$deb")"
    else
        echo "DIFFERENT: $(basename "$deb")"
        status=1
    fi
done
exit $status
