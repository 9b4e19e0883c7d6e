#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs the build into an empty prefix; builds the examples against it
# with find_package and with pkg-config, C and C++, with the archive and the
# shared library (under each CMake target name), programs whose own globals
# bear the library's inner names, and one driving the line with the record
# calls alone; runs them all (and the Python example, on the installed module) against the
# installed emulator. The shared library exports exactly what link.h declares.
# A cross build's install is tried the same way, with its compilers (CC,
# CXX, NM, CMAKE_TOOLCHAIN_FILE) and its programs run by TARGET_RUN
# (qemu-user); the Python example there runs on a Python of the target
# (target_python.sh, for TARGET_ARCH, downloaded into TARGET_CACHE).
set -euo pipefail
build_dir=$1
source_dir=$2
CC=${CC:-cc} CXX=${CXX:-c++} NM=${NM:-nm}
read -ra runner <<<"${TARGET_RUN:-}"
run() { "${runner[@]}" "$@"; }
# What a program loads, as ldd shows it (ldd is the loader in this mode;
# qemu-user is told to set it for the target's program, not for itself).
loads() {
    if [ ${#runner[@]} -eq 0 ]; then
        LD_TRACE_LOADED_OBJECTS=1 "$1"
    else
        run -E LD_TRACE_LOADED_OBJECTS=1 "$1"
    fi
}

source "$source_dir/scripts/with_boardsim.sh"
prefix="$scratch/prefix"
cmake_cross=()
[ -z "${CMAKE_TOOLCHAIN_FILE:-}" ] || cmake_cross=(-DCMAKE_TOOLCHAIN_FILE="$CMAKE_TOOLCHAIN_FILE")

cmake --install "$build_dir" --prefix "$prefix" >/dev/null
pc_dir=$(dirname "$(find "$prefix" -name boardlink.pc | head -n 1)")
libdir=$(dirname "$pc_dir")
for installed in bin/boardset bin/boardreg bin/boardsim include/boardlink/link.h \
    include/boardlink/link_records.h include/boardlink/link_devices.h include/boardlink/link.hpp; do
    [ -e "$prefix/$installed" ] || { echo "not installed: $installed"; exit 1; }
done
for private in frame.hpp handle.hpp serial.hpp; do
    [ ! -e "$prefix/include/boardlink/$private" ] || { echo "installed: $private"; exit 1; }
done
[ -f "$pc_dir/boardlink.pc" ] || { echo "not installed: boardlink.pc"; exit 1; }
[ -e "$libdir/libboardlink.so.0" ] || { echo "not installed: libboardlink.so.0"; exit 1; }

# Exported: the functions the public headers declare, no more and no fewer.
declared=$(grep -hoE '^BOARDLINK_API [^(]*\b(link_[a-z_]+)\(' "$prefix/include/boardlink/link.h" \
    "$prefix/include/boardlink/link_devices.h" |
    grep -oE 'link_[a-z_]+\($' | tr -d '(' | sort)
exported=$("$NM" -D --defined-only "$libdir/libboardlink.so.0" | awk '$2 == "T" { print $3 }' |
    sed 's/@.*//' | sort)
[ -n "$declared" ] && [ "$declared" = "$exported" ] ||
    { echo "exported and declared differ:"; diff <(echo "$declared") <(echo "$exported"); exit 1; }

# (boardlink_DIR, as a cross build looks for packages under its target's root alone.)
cmake -S "$source_dir/examples" -B "$scratch/with-cmake" "${cmake_cross[@]}" \
    -Dboardlink_DIR="$libdir/cmake/boardlink" >/dev/null
cmake --build "$scratch/with-cmake" >/dev/null
pkg() { PKG_CONFIG_PATH="$pc_dir" pkg-config "$@" boardlink; }
"$CXX" -std=c++20 -o "$scratch/with-pkg-config" "$source_dir/examples/read_board.cpp" \
    $(pkg --cflags --libs) -Wl,-rpath,"$libdir"
"$CC" -std=c11 -Wall -Wextra -Werror -o "$scratch/settings-pkg-config" \
    "$source_dir/examples/read_settings.c" $(pkg --cflags --libs) -Wl,-rpath,"$libdir"
# The record calls alone, in C as old as the header allows.
"$CC" -std=c99 -Wall -Wextra -Wpedantic -Werror $(pkg --cflags) -o "$scratch/record-calls" \
    "$source_dir/tests/packaging/consumer/record_calls.c" $(pkg --libs) -Wl,-rpath,"$libdir"
# Same names as the library's insides: with the archive, and the shared library.
"$CC" -std=c11 -Wall -Wextra -Werror $(pkg --cflags) -o "$scratch/same-names-c-static" \
    "$source_dir/tests/packaging/consumer/same_names.c" "$libdir/libboardlink.a" -pthread
"$CC" -std=c11 -Wall -Wextra -Werror $(pkg --cflags) -o "$scratch/same-names-c-shared" \
    "$source_dir/tests/packaging/consumer/same_names.c" $(pkg --libs) -Wl,-rpath,"$libdir"
"$CXX" -std=c++20 -Wall -Wextra -Werror $(pkg --cflags) -o "$scratch/same-names-cpp-static" \
    "$source_dir/tests/packaging/consumer/same_names.cpp" "$libdir/libboardlink.a" -pthread
"$CXX" -std=c++20 -Wall -Wextra -Werror $(pkg --cflags) -o "$scratch/same-names-cpp-shared" \
    "$source_dir/tests/packaging/consumer/same_names.cpp" $(pkg --libs) -Wl,-rpath,"$libdir"

# The installed emulator, through the target's runner.
printf '#!/bin/sh\nexec %s "%s" "$@"\n' "${TARGET_RUN:-}" "$prefix/bin/boardsim" >"$scratch/boardsim"
chmod +x "$scratch/boardsim"
start_boardsim "$scratch/boardsim" "$scratch/board" --settings 1,0,1,0
printf 'ABCDEFGH' >"$scratch/block"
timeout 10 "${runner[@]}" "$prefix/bin/boardreg" -d "$scratch/board" set 7 0x5a 2>/dev/null
timeout 10 "${runner[@]}" "$prefix/bin/boardreg" -d "$scratch/board" load 7 "$scratch/block" 2>/dev/null

expected="register 0x07: 0x5a
burst: 41 42 43 44 45 46 47 48
Note : USB port closed "
for example in "$scratch/with-cmake/read_board" "$scratch/with-pkg-config"; do
    got=$(timeout 10 "${runner[@]}" "$example" "$scratch/board" 7 8)
    [ "$got" = "$expected" ] || { printf 'unexpected output of %s:\n%s\n' "$example" "$got"; exit 1; }
done
settings="datavalid: 1
ant: 0
led select: 1
led function: 0"
for example in "$scratch/with-cmake/read_settings" "$scratch/settings-pkg-config"; do
    got=$(timeout 10 "${runner[@]}" "$example" "$scratch/board")
    [ "$got" = "$settings" ] || { printf 'unexpected output of %s:\n%s\n' "$example" "$got"; exit 1; }
done
got=$(timeout 10 "${runner[@]}" "$scratch/record-calls" "$scratch/board")
[ "$got" = "1 0 1 0
Note : USB port closed " ] || { printf 'record-calls:\n%s\n' "$got"; exit 1; }
for program in c-static c-shared cpp-static cpp-shared; do
    got=$(timeout 10 "${runner[@]}" "$scratch/same-names-$program" "$scratch/board" 7)
    [ "$got" = "0x5a" ] || { printf 'same-names-%s:\n%s\n' "$program" "$got"; exit 1; }
done
# The static programs hold the library; the shared ones load it.
# (What it loads taken whole first: grep -q would end the pipe early.)
static_needs=$(loads "$scratch/same-names-c-static")
shared_needs=$(loads "$scratch/same-names-c-shared")
case $static_needs in *libboardlink*) echo "the static program loads the .so"; exit 1 ;; esac
case $shared_needs in *"$libdir/libboardlink.so.0"*) ;; *)
    echo "the shared program does not load the installed library: $shared_needs"; exit 1 ;;
esac
# CMake's boardlink::boardlink is the shared library too, the archive has a
# name of its own, and the name from before 0.2 still links.
cmake -S "$source_dir/tests/packaging/consumer" -B "$scratch/consumer" "${cmake_cross[@]}" \
    -Dboardlink_DIR="$libdir/cmake/boardlink" >/dev/null
cmake --build "$scratch/consumer" >/dev/null
for program_loads in default:yes static:no former_shared:yes; do
    program=$scratch/consumer/record_calls_${program_loads%%:*}
    needs=$(loads "$program")
    case $needs in *"$libdir/libboardlink.so.0"*) loads=yes ;; *) loads=no ;; esac
    [ "$loads" = "${program_loads#*:}" ] || { echo "$program loads the .so: $loads"; exit 1; }
    got=$(timeout 10 "${runner[@]}" "$program" "$scratch/board")
    [ "$got" = "1 0 1 0
Note : USB port closed " ] || { printf '%s:\n%s\n' "$program" "$got"; exit 1; }
done

if [ -z "${TARGET_RUN:-}" ]; then
    python=$(command -v python3 || true)
else
    python=$(bash "$source_dir/tests/packaging/target_python.sh" "$TARGET_CACHE" "$TARGET_ARCH" \
        "${runner[@]}") || python=
fi
if [ -n "$python" ]; then
    module_dir=$(dirname "$(find "$prefix" -path '*/boardlink/__init__.py' | head -n 1)")
    got=$(PYTHONPATH=$(dirname "$module_dir") BOARDLINK_LIBRARY="$libdir/libboardlink.so.0" \
        timeout 30 "$python" "$source_dir/examples/read_register.py" "$scratch/board" 0x07)
    [ "$got" = "0x5a" ] || { printf 'the Python example printed:\n%s\n' "$got"; exit 1; }
else
    echo "no python3 for the target: the Python example is not tried"
fi
echo "install test passed"
