// SPDX-License-Identifier: MIT
// Names that stand for a descriptor the caller holds: /dev/stdin,
// /dev/stdout, /dev/stderr, /dev/fd/N and /proc/self/fd/N.
#pragma once

// The descriptor `path` names, or -1 when it names none.
int tool_named_descriptor(const char* path);
