#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The documents cannot drift from the tools: every session meant to be typed
# (the ```sh blocks of the README and of doc/) runs as shown against the
# emulator, from a scratch folder whose build/ is this build, and must end
# well; the README's first session prints no ERROR line either (the pages
# show failures on purpose). Every page the README links to exists.
set -euo pipefail
build_dir=$(cd "$1" && pwd)
source_dir=$(cd "$2" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
ln -s "$build_dir" "$scratch/build"

sessions=0
for page in "$source_dir/README.md" "$source_dir"/doc/*.md; do
    name=$(basename "$page" .md)
    # Each session in a script of its own, run in a shell of its own.
    awk -v prefix="$scratch/$name." '
        /^```sh$/ { inside = 1; count++; next }
        /^```$/ { inside = 0 }
        inside { print > (prefix count ".sh") }' "$page"
    for script in "$scratch/$name".*.sh; do
        [ -e "$script" ] || continue
        sessions=$((sessions + 1))
        if ! (cd "$scratch" && timeout 120 bash -euo pipefail "$script") >"$script.out" 2>&1; then
            echo "${page#"$source_dir"/}: session ${script#"$scratch/$name".} failed:"
            cat "$script.out"
            exit 1
        fi
        if [ "$name" = README ] && grep -n '^ERROR' "$script.out"; then
            echo "README.md: a session printed an error"
            exit 1
        fi
    done
done
[ "$sessions" -gt 0 ] || { echo "no session found in the documents"; exit 1; }

for link in $(grep -o '](doc/[^)#]*' "$source_dir/README.md" | sed 's/^](//' | sort -u); do
    [ -f "$source_dir/$link" ] || { echo "the README links to $link, which is not there"; exit 1; }
done
echo "every session of the documents ran"
