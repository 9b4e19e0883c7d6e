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
// thread watches, and emptying both after a wake-up that ends nothing (a
// resume, a cancel already spent).
int wake_process_reader();
const link_cell* wake_watched();
void wake_drain_spent(const link_cell* link);

} // namespace boardlink
