#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The link against a minimal C program on the real USB CDC-ACM driver: builds
# the static tools and boots the test guest (qemu-system-x86, busybox-static
# and the archive's kernel package, as for `ctest --preset guest`).
#   scripts/bench_real_driver.sh [--arm64]
# --arm64 runs the aarch64 build in the arm64 guest instead (as its tests do:
# qemu-system-arm, dpkg --add-architecture arm64); under TCG its timings are
# QEMU's, not an ARM board's.
set -euo pipefail
case ${1:-} in -h | --help) sed -n '3,/^set /{/^#/s/^# \{0,1\}//p}' "$0"; exit 0 ;; esac
cd "$(dirname "$0")/.."
preset=static
if [ "${1:-}" = "--arm64" ]; then
    preset=aarch64
    export GUEST_ARCH=arm64 GUEST_LIBRARY_DIR=/usr/aarch64-linux-gnu/lib
fi
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" --target boardsim line_bench >/dev/null
bash tests/guest/boot_guest.sh "build-$preset/guest-cache" tests/guest/run_bench.sh \
    "build-$preset/boardsim" "build-$preset/line_bench" | tr -d '\r' | sed -n '/^== /,/^guest status/p'
