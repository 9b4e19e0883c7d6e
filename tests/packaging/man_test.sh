#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Renders each man page as man does, failing on any warning; a command's
# page says its exit status, the library's its return values and every call
# its headers (BOARDLINK_HEADERS) declare.
set -euo pipefail
command -v man >/dev/null || { echo "man is not installed: skipped"; exit 77; }
for page in "$@"; do
    warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
    if [ -n "$warnings" ]; then
        printf '%s:\n%s\n' "$page" "$warnings"
        exit 1
    fi
    rendered=$(MANWIDTH=80 man -l "$page")
    case $page in
    *.3)
        grep -q "RETURN VALUE" <<<"$rendered" || { echo "$page: no RETURN VALUE"; exit 1; }
        for call in $(sed -n 's/^BOARDLINK_API [^(]*[ *]\(link_[a-z_]*\)(.*/\1/p' "$BOARDLINK_HEADERS"/*.h); do
            grep -q "\b$call(" <<<"$rendered" || { echo "$page: no $call"; exit 1; }
        done
        ;;
    *) grep -q "EXIT STATUS" <<<"$rendered" || { echo "$page: no EXIT STATUS"; exit 1; } ;;
    esac
done
echo "man pages render cleanly"
