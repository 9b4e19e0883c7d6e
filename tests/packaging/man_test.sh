#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Renders each man page as man does, failing on any warning.
set -euo pipefail
command -v man >/dev/null || { echo "man is not installed: skipped"; exit 77; }
for page in "$@"; do
    warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
    if [ -n "$warnings" ]; then
        printf '%s:\n%s\n' "$page" "$warnings"
        exit 1
    fi
    MANWIDTH=80 man -l "$page" | grep -q "EXIT STATUS" || { echo "$page: no EXIT STATUS"; exit 1; }
done
echo "man pages render cleanly"
