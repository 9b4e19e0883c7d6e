#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The project has one version, the one CMakeLists.txt gives: the Debian
# changelog's newest entry, the Ansible collection's galaxy.yml (its
# board_list needs this version's boardreg list) and the Python package's
# _version.py say the same.
set -euo pipefail
version=$1
source_dir=$2
status=0
changelog=$(sed -n '1s/^[^(]*(\([^)-]*\).*/\1/p' "$source_dir/debian/changelog")
galaxy=$(sed -n 's/^version: *//p' "$source_dir"/ansible/ansible_collections/*/*/galaxy.yml)
python=$(sed -n 's/^__version__ = "\(.*\)"$/\1/p' "$source_dir/python/boardlink/_version.py")
for said in "debian/changelog:$changelog" "galaxy.yml:$galaxy" "_version.py:$python"; do
    if [ "${said#*:}" != "$version" ]; then
        echo "${said%%:*} says ${said#*:}, the project is $version"
        status=1
    fi
done
exit $status
