// SPDX-License-Identifier: MIT
// Writing a whole buffer to a descriptor: the one write loop of the link,
// the tools, the emulator, the tests and the benchmarks. Each says how it
// waits for room on a full descriptor, and so for how long.
#pragma once

#include <cstddef>

namespace boardlink {

// Waits for room on the full descriptor `fd`, `written` bytes in: true to
// write again, false to give up with errno set to why.
using write_room_wait = bool (*)(int fd, std::size_t written, void* context);

// Writes `size` bytes from `data`, resuming after short writes and EINTR,
// and asking `wait` (with `context`) whenever the descriptor is full. 0, or
// -1 with errno set by the failed write or by `wait`.
int write_all(int fd, const void* data, std::size_t size, write_room_wait wait, void* context);

// A wait without limit; gives up when the descriptor hangs up (EIO).
bool write_room_unbounded(int fd, std::size_t written, void* context);

} // namespace boardlink
