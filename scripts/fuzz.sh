#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the libFuzzer targets (ASan + UBSan) and runs each for SECONDS
# (default 60), all at once; fails on any crash or sanitizer report.
#   scripts/fuzz.sh 3600       # an hour each
set -euo pipefail
case ${1:-} in -h | --help) sed -n '3,/^set /{/^#/s/^# \{0,1\}//p}' "$0"; exit 0 ;; esac
cd "$(dirname "$0")/.."
seconds=${1:-60}
# The targets are the files fuzz/fuzz_NAME.cpp.
targets=()
for source in fuzz/fuzz_*.cpp; do
    name=${source#fuzz/fuzz_}
    targets+=("${name%.cpp}")
done

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz >/dev/null

work=build-fuzz/runs
mkdir -p "$work"
pids=()
for target in "${targets[@]}"; do
    mkdir -p "$work/$target/corpus" "$work/$target/artifacts"
    ./build-fuzz/fuzz_"$target" -max_total_time="$seconds" -print_final_stats=1 \
        -artifact_prefix="$work/$target/artifacts/" \
        "$work/$target/corpus" fuzz/corpus/"$target" >"$work/$target/log" 2>&1 &
    pids+=($!)
done
failed=0
for i in "${!targets[@]}"; do
    if wait "${pids[$i]}"; then
        echo "fuzz_${targets[$i]}: $(grep -m1 -o 'Done [0-9]* runs' "$work/${targets[$i]}/log"), clean"
    else
        echo "fuzz_${targets[$i]} FAILED:"
        tail -n 40 "$work/${targets[$i]}/log"
        failed=1
    fi
done
exit $failed
