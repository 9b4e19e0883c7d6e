/* SPDX-License-Identifier: MIT */
#pragma once

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Opens `path` raw and blocking; -1 on failure. */
int line_floor_open(const char* path);

/* Writes `frame` and reads until an answer frame has closed; 0 or -1. */
int line_floor_exchange(int fd, const unsigned char* frame, size_t size);

#ifdef __cplusplus
}
#endif
