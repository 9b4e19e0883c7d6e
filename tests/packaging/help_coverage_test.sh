#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Every option that boardsim and boardreg print in --help is offered by their
# bash completion and described in their man page.
set -euo pipefail
build_dir=$1
source_dir=$2
failed=0
for tool in boardsim boardreg; do
    options=$("$build_dir/$tool" --help | grep -oE '(^| )--?[a-z][a-z-]*' | tr -d ' ' | sort -u)
    [ -n "$options" ] || { echo "$tool --help shows no option"; exit 1; }
    for option in $options; do
        grep -qE -- "(^|[ |\"(])$option([ |\")]|\$)" "$source_dir/completions/$tool" ||
            { echo "$tool: $option is not in the completion"; failed=1; }
        # The man page escapes each dash: \-\-delay.
        escaped=${option//-/\\\\-}
        grep -qE -- "\\.B[IR]? +$escaped( |\$)|\\.B[IR]? +.*$escaped" "$source_dir/man/$tool.1.in" ||
            { echo "$tool: $option is not in the man page"; failed=1; }
    done
done
[ $failed -eq 0 ] && echo "every option is completed and documented"
exit $failed
