#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Each symbol of debian/libboardlink0.symbols carries the version that added
# it: the project's version at the first commit whose public header
# declared it, and no later than today's. An older one would let a program
# built against this library install beside a library that lacks the call.
set -euo pipefail
source_dir=$1
version=$2
cd "$source_dir"
if ! git rev-parse --git-dir >/dev/null 2>&1; then
    echo "not a git checkout: skipped"
    exit 77
fi
if [ "$(git rev-parse --is-shallow-repository)" = true ]; then
    echo "a shallow clone holds too little history: skipped"
    exit 77
fi
status=0
while read -r symbol since; do
    name=${symbol%%@*}
    [ "${name#link_}" != "$name" ] || continue
    added=$(git log --reverse --format=%H -S"$name(" -- link/include | sed -n 1p)
    [ -n "$added" ] || { echo "$name: no header declared it"; status=1; continue; }
    then=$(git show "$added:CMakeLists.txt" | sed -n 's/.*project(boardset VERSION \([0-9.]*\).*/\1/p')
    if dpkg --compare-versions "$since" lt "$then" || dpkg --compare-versions "$since" gt "$version"; then
        echo "$name: $since in the symbols file, added in $then (the project is $version)"
        status=1
    fi
done < <(sed -n 's/^ \(link_[a-z_]*@BOARDLINK_0\) \([0-9.]*\)$/\1 \2/p' debian/libboardlink0.symbols)
exit $status
