#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs a command as an ordinary user, as Debian's build daemons and most
# newcomers run the build: in a fresh clone of the current commit that the
# user owns, with a user's environment and PATH (no /usr/sbin), from root.
# The user (boardset-ci, or BOARDSET_USER) is made when missing.
#   scripts/as-user.sh cmake --workflow --preset default
#   scripts/as-user.sh ./scripts/debian-package.sh
set -euo pipefail
case ${1:-} in -h | --help) sed -n '3,/^set /{/^#/s/^# \{0,1\}//p}' "$0"; exit 0 ;; esac
[ $# -gt 0 ] || { echo "usage: scripts/as-user.sh COMMAND [ARGUMENT...]" >&2; exit 2; }
[ "$(id -u)" -eq 0 ] || { echo "scripts/as-user.sh runs from root" >&2; exit 2; }
source_dir=$(cd "$(dirname "$0")/.." && pwd)
user=${BOARDSET_USER:-boardset-ci}
id -u "$user" >/dev/null 2>&1 || useradd --create-home --user-group --shell /bin/bash "$user"
home=$(getent passwd "$user" | cut -d: -f6)
scratch=$(mktemp -d /tmp/boardset-as-user.XXXXXX)
trap 'rm -rf "$scratch"' EXIT
git clone -q "$source_dir" "$scratch/boardset"
chown -R "$user:" "$scratch"
runuser -u "$user" -- env -i HOME="$home" USER="$user" LOGNAME="$user" LANG=C.UTF-8 \
    PATH=/usr/local/bin:/usr/bin:/bin TMPDIR=/tmp ${CI:+CI="$CI"} \
    bash -c 'cd "$0" && exec "$@"' "$scratch/boardset" "$@"
