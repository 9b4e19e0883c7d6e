#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The link against a minimal C program on the real USB CDC-ACM driver: builds
# the static tools and boots the test guest (qemu-system-x86, busybox-static
# and the archive's kernel package, as for `ctest --preset guest`).
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset static >/dev/null
cmake --build --preset static --target boardsim line_bench >/dev/null
bash tests/guest/boot_guest.sh build-static/guest-cache tests/guest/run_bench.sh \
    build-static/boardsim build-static/line_bench | tr -d '\r' | sed -n '/^== /,/^guest status/p'
