// SPDX-License-Identifier: MIT
// Writing a whole buffer to a descriptor: the one rule the emulator, the
// tests and the benchmarks share. The link library keeps its own loop, since
// the installed library stands alone.
#pragma once

#include <cstddef>
#include <sys/types.h>

enum class write_mode {
    blocking,    // when the descriptor is full, wait in poll until it takes more
    never_block, // when the descriptor is full (EAGAIN), return what was written
};

// Writes `size` bytes from `data`, resuming after short writes and EINTR.
// Returns the count written: `size`, or fewer when a never_block write found
// the descriptor full. Returns -1 when a write fails or the descriptor hangs up.
ssize_t write_all(int fd, const void* data, std::size_t size, write_mode mode);
