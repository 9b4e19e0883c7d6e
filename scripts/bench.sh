#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds and runs the benchmarks, then prints the stripped sizes of the tools.
#   scripts/bench.sh            # half a second a benchmark
#   scripts/bench.sh 2          # longer, steadier figures
#   scripts/bench.sh 0.5 9      # nine interleaved rounds (default five)
set -euo pipefail
case ${1:-} in -h | --help) sed -n '3,/^set /{/^#/s/^# \{0,1\}//p}' "$0"; exit 0 ;; esac
cd "$(dirname "$0")/.."
min_time=${1:-0.5}
rounds=${2:-5}

cmake --preset default >/dev/null
cmake --build --preset default --target boardset_bench c_floor_read boardset boardreg boardsim >/dev/null
./build/boardset_bench --benchmark_min_time="$min_time" --benchmark_repetitions="$rounds" \
    --benchmark_enable_random_interleaving=true | grep -v "^Note : USB port closed"

echo
# The Python module against pyserial, where Python 3 is.
if command -v python3 >/dev/null; then
    PYTHONPATH=build/python BOARDLINK_LIBRARY=build/link python3 bench/python_bench.py build/boardsim 9 500
    echo
fi
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
for tool in boardset boardreg boardsim; do
    strip -o "$scratch/$tool" "build/$tool"
    printf 'stripped %-9s %7d bytes\n' "$tool" "$(stat -c %s "$scratch/$tool")"
done
echo "(target for boardset: under 200 KiB, 204800 bytes)"
