#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The project has one version, the one CMakeLists.txt gives: the Debian
# changelog's newest entry and the Ansible collection's galaxy.yml say the
# same (the collection's board_list needs this version's boardreg list).
set -euo pipefail
version=$1
source_dir=$2
status=0
changelog=$(sed -n '1s/^[^(]*(\([^)-]*\).*/\1/p' "$source_dir/debian/changelog")
galaxy=$(sed -n 's/^version: *//p' "$source_dir"/ansible/ansible_collections/*/*/galaxy.yml)
for said in "debian/changelog:$changelog" "galaxy.yml:$galaxy"; do
    if [ "${said#*:}" != "$version" ]; then
        echo "${said%%:*} says ${said#*:}, the project is $version"
        status=1
    fi
done
exit $status
