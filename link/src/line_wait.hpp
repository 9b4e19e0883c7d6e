// SPDX-License-Identifier: MIT
// Every wait on the line, its one read loop, the way out of the waits for
// link_abandon, and settling the line after a failed exchange.
#pragma once

#include <cstdio>

#include "clock.hpp"
#include "slip_codec.hpp"

#include <cstddef>
#include <cstdint>
#include <sys/stat.h>

struct link_cell;

namespace boardlink {

// How long the line must stay quiet after a failed exchange, and the most
// that this wait may take on a chatty line.
constexpr int LINE_QUIET_MS = 30;
constexpr int LINE_QUIET_WAIT_MAX_MS = 300;
// How long a failed exchange waits for the answer it is still owed.
constexpr int LINE_SETTLE_MAX_MS = 500;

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

// The way out of the waits for signal handlers. line_prepare_abandon makes
// the wake-up pipe once (link_open calls it); -1 when it cannot.
int line_prepare_abandon();
void serial_abandon();
void serial_resume();
// Whether the waits of the calling thread are to end: link_abandon, or a
// cancel of the handle its call is on.
bool line_abandoned();
// The handle whose cancel the calling thread's waits watch from now on
// (null: none), for the length of a call; returns the one before.
const link_cell* line_watch(const link_cell* link);
// Whether `info` is the wake-up pipe's.
bool line_is_wake_pipe(const struct stat& info);

// After a failed exchange, under the locks: when `answer_owed`, waits up to
// LINE_SETTLE_MAX_MS for the frame the decoder is collecting and drops it,
// then drops what comes until the line is quiet. False when the owed answer
// did not come within the bound. What was dropped is traced on `trace`.
bool line_settle(slip_codec& coder, int fd, bool answer_owed, FILE* trace);

} // namespace boardlink
