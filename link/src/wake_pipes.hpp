// SPDX-License-Identifier: MIT
// The ways out of the link's waits (see wake_pipes.cpp).
#pragma once

#include <sys/stat.h>

struct link_cell;

namespace boardlink {

// line_prepare_abandon makes the process's wake-up pipe once (link_open
// calls it); -1 when it cannot.
int line_prepare_abandon();
// link_abandon and link_resume: async-signal-safe, process-wide.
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

// For the poll: the process pipe's reading end (-1: none), the handle the
// thread watches, and emptying the process pipe after a wake-up that ends
// nothing (a resume).
int wake_process_reader();
const link_cell* wake_watched();
void wake_drain_resumed();
// After a poll found the handle's pipe readable: any byte in it is a cancel
// (link_cancel writes one, and so does a signal handler given the pipe's
// writing end, such as Python's set_wakeup_fd), kept in the handle's flag.
// Whether the handle's call is to end.
bool wake_take_cancel(const link_cell& link);
// The same for the handle the calling thread's call is on, for a wait that
// polls no pipe (the device lock's pauses, which a signal cuts short).
bool wake_cancel_arrived();

} // namespace boardlink
