// SPDX-License-Identifier: MIT
// Every wait on the line and its one read loop (see line_wait.cpp).
#pragma once

#include <cstdio>

#include "clock.hpp"
#include "wake_pipes.hpp"

#include <cstddef>
#include <cstdint>

struct link_cell;

namespace boardlink {

// How a wait ended.
enum class line_ready { ready, timed_out, abandoned, closed, failed };

// Waits until `fd` is ready for `events` (or hung up), `limit` passes, or,
// when `abandonable`, link_abandon is called. `failed` leaves errno set.
line_ready line_wait_for(int fd, short events, const clock_limit& limit, bool abandonable);

// How a read of the line ended: bytes, or why none came. A read of 0, or
// EIO, is the device hanging up; `failed` leaves errno set.
enum class line_got { bytes, timed_out, abandoned, hung_up, not_open, failed };

// The line's one read loop, for the receive and for the waits after a
// failure: waits within `limit` (and, when `abandonable`, for link_abandon)
// until data comes, then reads what came into `chunk` (`size` bytes), trying
// again after EINTR and EAGAIN. `count` holds the bytes read.
line_got line_read_some(int fd, const clock_limit& limit, bool abandonable, uint8_t* chunk,
                        std::size_t size, std::size_t& count);

} // namespace boardlink
