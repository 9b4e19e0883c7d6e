#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Every script of scripts/ prints its usage for --help and does nothing
# else: run with a PATH that holds sed alone, any other command it started
# would fail the script.
set -euo pipefail
source_dir=$1
only_sed=$(mktemp -d)
trap 'rm -rf "$only_sed"' EXIT
ln -s "$(command -v sed)" "$only_sed/sed"
status=0
for script in "$source_dir"/scripts/*.sh; do
    [ "$(basename "$script")" != with_boardsim.sh ] || continue # sourced, not run
    first=$(sed -n '3s/^# //p' "$script")
    if ! said=$(cd "$only_sed" && env -i PATH="$only_sed" "$BASH" "$script" --help 2>&1); then
        echo "$(basename "$script") --help failed: $said"
        status=1
    elif [ "$(printf '%s\n' "$said" | head -n 1)" != "$first" ]; then
        echo "$(basename "$script") --help does not begin with its usage: $said"
        status=1
    fi
done
exit $status
