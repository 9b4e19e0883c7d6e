#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs the build into an empty prefix, builds the example against it with
# find_package and with pkg-config, and runs both against the installed
# emulator.
set -euo pipefail
build_dir=$1
source_dir=$2

source "$source_dir/scripts/with_boardsim.sh"
prefix="$scratch/prefix"

cmake --install "$build_dir" --prefix "$prefix" >/dev/null
pc_dir=$(dirname "$(find "$prefix" -name boardlink.pc | head -n 1)")
for installed in bin/boardset bin/boardreg bin/boardsim include/boardlink/link.hpp \
    include/boardlink/frame.hpp include/boardlink/handle.hpp; do
    [ -e "$prefix/$installed" ] || { echo "not installed: $installed"; exit 1; }
done
[ -f "$pc_dir/boardlink.pc" ] || { echo "not installed: boardlink.pc"; exit 1; }

cmake -S "$source_dir/examples" -B "$scratch/with-cmake" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$scratch/with-cmake" >/dev/null
c++ -std=c++20 -o "$scratch/with-pkg-config" "$source_dir/examples/read_board.cpp" \
    $(PKG_CONFIG_PATH="$pc_dir" pkg-config --cflags --libs boardlink)

start_boardsim "$prefix/bin/boardsim" "$scratch/board"
printf 'ABCDEFGH' >"$scratch/block"
timeout 10 "$prefix/bin/boardreg" -d "$scratch/board" set 7 0x5a >/dev/null
timeout 10 "$prefix/bin/boardreg" -d "$scratch/board" load 7 "$scratch/block" >/dev/null

expected="register 0x07: 0x5a
burst: 41 42 43 44 45 46 47 48
Note : USB port closed "
for example in "$scratch/with-cmake/read_board" "$scratch/with-pkg-config"; do
    got=$(timeout 10 "$example" "$scratch/board" 7 8)
    if [ "$got" != "$expected" ]; then
        printf 'unexpected output of %s:\n%s\n' "$example" "$got"
        exit 1
    fi
done
echo "install test passed"
