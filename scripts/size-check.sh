#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Keeps each room readable: no file of the library, the tools or the
# emulator over 300 lines, and no function over 60, counted from its first
# line (the signature's) to its closing brace. The code is clang-formatted,
# so a function at namespace level starts and ends at the first column.
set -euo pipefail
case ${1:-} in -h | --help) sed -n '3,/^set /{/^#/s/^# \{0,1\}//p}' "$0"; exit 0 ;; esac
cd "$(dirname "$0")/.."
python3 - link tool sim common paths <<'PY'
import pathlib, re, sys

FILE_MAX, FUNCTION_MAX = 300, 60
# Lines at the first column that open something other than a function.
NOT_FUNCTION = re.compile(r'^(namespace|extern "C"|struct|class|enum|union|typedef|using|template <[^>]*> (struct|class))\b')
faults = []
for root in sys.argv[1:]:
    for path in sorted(pathlib.Path(root).rglob('*')):
        if path.suffix not in ('.cpp', '.hpp', '.h', '.c'):
            continue
        lines = path.read_text().splitlines()
        if len(lines) > FILE_MAX:
            faults.append(f"{path}: {len(lines)} lines, more than {FILE_MAX}")
        start = None
        for number, line in enumerate(lines, 1):
            if not line or line[0] in ' \t#/}' or line.startswith('*'):
                if start is not None and line.rstrip() == '}':
                    if number - start + 1 > FUNCTION_MAX:
                        faults.append(f"{path}:{start}: a function of {number - start + 1} lines, "
                                      f"more than {FUNCTION_MAX}")
                    start = None
                continue
            if start is None and not NOT_FUNCTION.match(line) and not line.rstrip().endswith(';') \
                    and not re.search(r'=\s*(\S.*)?$', line.split('//')[0]):
                start = number
            elif start is not None and line.rstrip().endswith(';') and '{' not in line:
                start = None  # a declaration that spanned lines
            if start is not None and line.rstrip().endswith('}'):
                start = None  # a one-line definition
print("\n".join(faults) if faults else "sizes within bounds")
sys.exit(1 if faults else 0)
PY
