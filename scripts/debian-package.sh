#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Debian source package, the one package recipe, as a distribution
# builds it: from a fresh clone of the current commit, debian/rules build by
# itself and then dpkg-buildpackage (the project's tests run in the build),
# lintian on the result, what each package holds and needs
# (tests/packaging/deb_check.sh, which also installs them into a scratch
# root and runs them), the autopkgtests against the installed packages, and,
# with --twice, a second build in another folder, without the tests, that
# must make the same packages. --nocheck builds as DEB_BUILD_OPTIONS=nocheck
# does, without the tests at build time. It needs no root: CI runs it as an
# ordinary user (scripts/as-user.sh).
#   scripts/debian-package.sh [--nocheck] [--twice] [OUTPUT_DIR]   # the packages stay in OUTPUT_DIR
set -euo pipefail
case ${1:-} in -h | --help) sed -n '3,/^set /{/^#/s/^# \{0,1\}//p}' "$0"; exit 0 ;; esac
source_dir=$(cd "$(dirname "$0")/.." && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
twice=0
check=
while [ $# -gt 0 ]; do
    case $1 in
    --twice) twice=1 ;;
    --nocheck) check=nocheck ;;
    *) break ;;
    esac
    shift
done
out=${1:-$scratch/out}
mkdir -p "$out"
jobs=$(nproc)

build() { # build FOLDER [nocheck]: the binary packages of a fresh clone, in FOLDER
    local folder=$1
    mkdir -p "$folder"
    git clone -q "$source_dir" "$folder/boardset"
    # First `debian/rules build` by itself, without dpkg-buildpackage's
    # variables, as a developer runs it; dpkg-buildpackage then finds the
    # build done and packages it.
    (cd "$folder/boardset" &&
        env -u DEB_HOST_GNU_TYPE -u DEB_HOST_ARCH -u DEB_BUILD_ARCH \
            DEB_BUILD_OPTIONS="${2:-} parallel=$jobs" debian/rules build >"$folder/build.log" 2>&1 &&
        DEB_BUILD_OPTIONS="${2:-} parallel=$jobs" dpkg-buildpackage -us -uc -b -nc >>"$folder/build.log" 2>&1) ||
        { tail -n 60 "$folder/build.log"; echo "dpkg-buildpackage failed"; exit 1; }
}

echo "building${check:+ without the tests}"
build "$scratch/first" "$check"
[ -n "$check" ] || grep -E '^[0-9]+% tests passed' "$scratch/first/build.log"
# What dpkg-buildflags gave, and what debian/rules adds to it.
grep -E '^CMAKE_CXX_FLAGS:STRING=.*-fstack-protector-strong.*-fstack-clash-protection' \
    "$scratch/first/boardset"/obj-*/CMakeCache.txt ||
    { echo "the Debian build lacks the hardening flags"; exit 1; }
cp "$scratch/first"/*.deb "$scratch/first"/*.changes "$scratch/first"/*.buildinfo "$out/"

echo "lintian"
tags=$(lintian --pedantic -I --tag-display-limit 0 "$scratch/first"/*.changes 2>&1 |
    grep -E '^[EWIP]: ' | grep -v ' initial-upload-closes-no-bugs' || true)
[ -z "$tags" ] || { echo "$tags"; exit 1; }

echo "what the packages hold and need"
bash "$source_dir/tests/packaging/deb_check.sh" "$scratch/first" "$source_dir"

echo "autopkgtests"
root="$scratch/root"
for deb in "$scratch/first"/*.deb; do
    case $deb in *-dbgsym_*) continue ;; esac
    dpkg -x "$deb" "$root"
done
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
bash "$source_dir/scripts/check-hardening.sh" "$root"/usr/bin/* "$root/usr/lib/$multiarch"/libboardlink.so.0.*
for test in $(sed -n 's/^Tests: //p' "$source_dir/debian/tests/control"); do
    # The packages lie in a scratch root: pkg-config is told so, and the
    # examples are the ones the package installs there.
    env PATH="$root/usr/bin:$PATH" LD_LIBRARY_PATH="$root/usr/lib/$multiarch" \
        PKG_CONFIG_PATH="$root/usr/lib/$multiarch/pkgconfig" PKG_CONFIG_SYSROOT_DIR="$root" \
        PKG_CONFIG_ALLOW_SYSTEM_CFLAGS=1 PKG_CONFIG_ALLOW_SYSTEM_LIBS=1 \
        BOARDLINK_EXAMPLES="$root/usr/share/doc/libboardlink-dev/examples" CMAKE_PREFIX_PATH="$root/usr" \
        BOARDLINK_PACKAGE_VERSION="$(dpkg-parsechangelog -l "$source_dir/debian/changelog" -S Version)" \
        PYTHONPATH="$root/usr/lib/python3/dist-packages" \
        AUTOPKGTEST_TMP="$scratch" "$scratch/first/boardset/debian/tests/$test" ||
        { echo "autopkgtest $test failed"; exit 1; }
done

if [ "$twice" -eq 0 ]; then
    echo "the Debian packages build and pass lintian and their tests"
    exit 0
fi
# Without its tests: the packages must not depend on whether they ran. File
# times come from the changelog's date, as dh sets SOURCE_DATE_EPOCH.
echo "a second build, elsewhere"
build "$scratch/second/deeper" nocheck
for deb in "$scratch/first"/*.deb; do
    cmp -s "$deb" "$scratch/second/deeper/$(basename "$deb")" ||
        { echo "$(basename "$deb") differs between two builds"; exit 1; }
done
echo "the Debian packages build, pass lintian and their tests, and are reproducible"
