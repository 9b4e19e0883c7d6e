#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# What the Debian packages that dpkg-buildpackage made hold and need: each
# package's files, synopsis and dependencies, the binaries hardened and
# stripped, the udev rule that starts the unit; then unpacks them into a
# scratch root (never into this machine or its dpkg database), and runs the
# commands and builds the example from the files there.
#   tests/packaging/deb_check.sh PACKAGES_DIR SOURCE_DIR
set -euo pipefail
case ${1:-} in -h | --help) sed -n '3,/^set /{/^#/s/^# \{0,1\}//p}' "$0"; exit 0 ;; esac
packages=$1
source_dir=$2
version=$(dpkg-parsechangelog -l "$source_dir/debian/changelog" -S Version)

source "$source_dir/scripts/with_boardsim.sh"
arch=$(dpkg --print-architecture)
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)

declare -A holds=(
    [boardset]="usr/bin/boardset usr/bin/boardreg usr/share/man/man1/boardset.1.gz
        usr/share/man/man1/boardreg.1.gz usr/share/bash-completion/completions/boardset
        usr/share/bash-completion/completions/boardreg usr/share/doc/boardset/copyright
        usr/share/doc/boardset/changelog.gz lib/systemd/system/boardset@.service
        lib/systemd/system/boardset.target usr/share/doc/boardset/examples/99-boardset.rules
        usr/share/doc/boardset/examples/provision_boards.sh usr/share/doc/boardset/README.md
        usr/share/doc/boardset/doc/packaging.md"
    [boardset-ansible]="usr/share/ansible/collections/ansible_collections/boardset/board/plugins/modules/board_settings.py
        usr/share/doc/boardset-ansible/copyright"
    [libboardlink0]="usr/lib/$multiarch/libboardlink.so.0 usr/share/doc/libboardlink0/copyright"
    [python3-boardlink]="usr/lib/python3/dist-packages/boardlink/__init__.py
        usr/lib/python3/dist-packages/boardlink/py.typed
        usr/lib/python3/dist-packages/boardlink-$version.dist-info/METADATA
        usr/share/doc/python3-boardlink/examples/read_register.py usr/share/doc/python3-boardlink/copyright"
    [boardsim]="usr/bin/boardsim usr/share/man/man1/boardsim.1.gz
        usr/share/bash-completion/completions/boardsim usr/share/doc/boardsim/copyright"
    [libboardlink-dev]="usr/include/boardlink/link.h usr/include/boardlink/link_records.h
        usr/include/boardlink/link_devices.h usr/include/boardlink/link.hpp
        usr/lib/$multiarch/libboardlink.a usr/lib/$multiarch/libboardlink.so
        usr/lib/$multiarch/cmake/boardlink/boardlinkConfig.cmake
        usr/lib/$multiarch/pkgconfig/boardlink.pc usr/share/doc/libboardlink-dev/copyright
        usr/share/man/man3/boardlink.3.gz usr/share/doc/libboardlink-dev/examples/read_settings.c
        usr/share/doc/libboardlink-dev/examples/watch_register.cpp"
)
debs=()
declare -A synopses=()
declare -A architectures=([boardset-ansible]=all [python3-boardlink]=all)
for package in boardset boardset-ansible boardsim libboardlink0 libboardlink-dev python3-boardlink; do
    deb="$packages/${package}_${version}_${architectures[$package]:-$arch}.deb"
    [ -f "$deb" ] || { echo "no $deb:"; ls "$packages"; exit 1; }
    [ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || { echo "$package: wrong version"; exit 1; }
    dpkg-deb -f "$deb" Maintainer | grep -q '<.*@.*>' || { echo "$package: no address"; exit 1; }
    # Each package its own synopsis, as dpkg -l shows it.
    synopsis=$(dpkg-deb -f "$deb" Description | sed -n 1p) # sed reads it all: no SIGPIPE
    [ -z "${synopses[$synopsis]:-}" ] || { echo "$package: the synopsis of ${synopses[$synopsis]}"; exit 1; }
    synopses[$synopsis]=$package
    listing=$(dpkg-deb -c "$deb")
    for file in ${holds[$package]}; do
        # dh_compress compresses what is over 4 kB below /usr/share/doc.
        grep -qE " \./$file(\.gz)?( -> .*)?\$" <<<"$listing" || { echo "$package lacks $file"; exit 1; }
    done
    debs+=("$deb")
done
# dpkg-shlibdeps names every library a program loads (on armhf libgcc_s
# too): the C library at least.
for package in boardset boardsim; do
    depends=$(dpkg-deb -f "$packages/${package}_${version}_${arch}.deb" Depends)
    [[ "$depends" =~ (^|, )libc6\ \(\>=\ [0-9.]+\) ]] || { echo "$package depends on: $depends"; exit 1; }
done
# The shared library brings what it needs; its development package brings it.
for package_depends in "libboardlink0:(^|, )libc6 \\(>= [0-9.]+\\)" \
    "libboardlink-dev:^libboardlink0 \\(= $version\\)$" "python3-boardlink:libboardlink0 \\(>= $version\\)"; do
    package=${package_depends%%:*}
    depends=$(dpkg-deb -f "$packages/${package}_${version}_${architectures[$package]:-$arch}.deb" Depends)
    [[ "$depends" =~ ${package_depends#*:} ]] || { echo "$package depends on: $depends"; exit 1; }
done

# The binaries as packaged: hardened, stripped, the archive without debug
# information (lintian's info tags, which are not errors, would say otherwise).
unpacked="$scratch/unpacked"
for deb in "${debs[@]}"; do dpkg-deb -x "$deb" "$unpacked"; done
bash "$source_dir/scripts/check-hardening.sh" "$unpacked"/usr/bin/* "$unpacked/usr/lib/$multiarch"/libboardlink.so.0.*
# Plugging the board in starts its unit only through a device unit, which
# systemd makes for a device udev tagged.
rule="$unpacked/usr/share/doc/boardset/examples/99-boardset.rules"
grep -v '^#' "$rule" | grep -q 'TAG+="systemd"' || { echo "the udev rule tags no device for systemd"; exit 1; }
grep -v '^#' "$rule" | grep -q 'ENV{SYSTEMD_WANTS}+="boardset@' || { echo "the udev rule wants no unit"; exit 1; }
for binary in "$unpacked"/usr/bin/*; do
    readelf -SW "$binary" | grep -Eq ' \.(comment|debug_info) ' && { echo "$binary keeps .comment or debug information"; exit 1; }
done
readelf -SW "$unpacked/usr/lib/$multiarch/libboardlink.a" | grep -Eq ' \.(comment|debug_info) ' &&
    { echo "the archive keeps .comment or debug information"; exit 1; }

# Unpacked into a root of its own, and no maintainer script run: debhelper's
# (py3compile, the ldconfig trigger, systemd's reload) would act on this
# machine rather than on the scratch root.
root="$scratch/root"
for deb in "${debs[@]}"; do dpkg-deb -x "$deb" "$root"; done

status=0
"$root/usr/bin/boardset" -h 2>"$scratch/usage" || status=$?
[ "$status" -eq 1 ] || { echo "boardset -h exited $status"; exit 1; }
head -n 1 "$scratch/usage" | grep -qx "Available options:" || { cat "$scratch/usage"; exit 1; }

start_boardsim "$root/usr/bin/boardsim" "$scratch/board" --settings 1,0,1,0
"$root/usr/bin/boardset" -d "$scratch/board" | head -n 1 | grep -qx "datavalid: 1" ||
    { echo "the installed boardset did not read the board"; exit 1; }
timeout 10 "$root/usr/bin/boardreg" -d "$scratch/board" set 7 0x5a >/dev/null

cmake -S "$source_dir/examples" -B "$scratch/example" -DCMAKE_PREFIX_PATH="$root/usr" >/dev/null
cmake --build "$scratch/example" >/dev/null
# boardlink::boardlink is the shared library the package installs.
readelf -d "$scratch/example/read_board" | grep -q 'NEEDED.*\[libboardlink[.]so[.]0\]' ||
    { echo "the example is not linked to the shared library"; exit 1; }
got=$(LD_LIBRARY_PATH="$root/usr/lib/$multiarch" timeout 10 "$scratch/example/read_board" "$scratch/board" 7 1)
[ "$(head -n 1 <<<"$got")" = "register 0x07: 0x5a" ] || { echo "example: $got"; exit 1; }
echo "deb test passed: ${debs[*]##*/}"
