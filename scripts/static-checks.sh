#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# clang-tidy and cppcheck over the library, the tools, the emulator and their
# shared helpers; fails on any finding. Needs a configured build (compile_commands.json) in build/.
set -euo pipefail
case ${1:-} in -h | --help) sed -n '3,/^set /{/^#/s/^# \{0,1\}//p}' "$0"; exit 0 ;; esac
cd "$(dirname "$0")/.."
[ -f build/compile_commands.json ] || cmake --preset default >/dev/null

run-clang-tidy -p build -quiet 'link/|tool/|sim/|common/|paths/' >build/clang-tidy.log 2>&1 || {
    grep -E 'warning:|error:' -A3 build/clang-tidy.log || cat build/clang-tidy.log
    echo "clang-tidy found problems"
    exit 1
}
cppcheck --enable=warning,performance,portability --std=c++20 --language=c++ \
    --error-exitcode=1 --inline-suppr --quiet -I link/src -I link/include -I tool -I sim -I common -I paths link tool sim common paths
./scripts/size-check.sh
echo "static checks clean"
