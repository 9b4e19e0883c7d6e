#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# What a hardened build leaves in each dynamically linked binary given: full
# RELRO (a GNU_RELRO segment and BIND_NOW), position independence (type DYN),
# the stack protector and fortified calls (__stack_chk_fail and *_chk), and
# branch protection in the code the project compiled (endbr64 on x86-64;
# paciasp and bti on arm64): the C runtime's start files carry none, so the
# binary's property note cannot tell, and the instructions are counted.
#   scripts/check-hardening.sh BINARY...
set -euo pipefail
case ${1:-} in -h | --help) sed -n '3,/^set /{/^#/s/^# \{0,1\}//p}' "$0"; exit 0 ;; esac
failed=0
for binary in "$@"; do
    missing=()
    readelf -lW "$binary" | grep -q GNU_RELRO || missing+=("RELRO")
    readelf -dW "$binary" | grep -Eq '\((FLAGS|FLAGS_1)\).*\b(BIND_NOW|NOW)\b' || missing+=("BIND_NOW")
    readelf -hW "$binary" | grep -q 'Type: *DYN' || missing+=("PIE")
    symbols=$(nm -D --undefined-only "$binary")
    grep -q '__stack_chk_fail' <<<"$symbols" || missing+=("stack protector")
    grep -Eq '__[a-z_]+_chk\b' <<<"$symbols" || missing+=("fortified calls")
    case $(readelf -hW "$binary" | sed -n 's/^ *Machine: *//p') in
    *X86-64*) objdump=objdump branch_marks='endbr64' ;;
    *AArch64*) objdump=aarch64-linux-gnu-objdump branch_marks='paciasp|bti' ;;
    *) objdump= ;;
    esac
    # Without branch protection a binary has a few, from the C runtime.
    if [ -n "$objdump" ] && command -v "$objdump" >/dev/null; then
        marks=$("$objdump" -d --no-show-raw-insn "$binary" | grep -Ecw "$branch_marks" || true)
        [ "$marks" -ge 16 ] || missing+=("branch protection ($marks marks)")
    fi
    if [ ${#missing[@]} -gt 0 ]; then
        echo "$binary lacks: ${missing[*]}"
        failed=1
    fi
done
exit "$failed"
