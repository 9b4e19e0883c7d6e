// SPDX-License-Identifier: MIT
// SIGINT and SIGTERM end the emulator within a moment, whatever it is doing;
// SIGUSR1 asks for a report. The signals are blocked except inside the waits
// below, so none slips in between a check and the wait that follows it.
#pragma once

// Blocks the three signals and installs their handlers.
void sim_install_stop_signals();

bool sim_stop_requested();

// True once for each SIGUSR1 received.
bool sim_take_report_request();

// Waits until `fd` is ready for `events`, `timeout_ms` passes (-1: no limit)
// or a signal comes. Returns what poll returns: above 0 when ready, 0 on a
// time-out, -1 after a signal. With `fd` -1 it only waits.
int sim_wait(int fd, short events, int timeout_ms);

// Sleeps `ms` milliseconds, or less when a stop is requested.
void sim_sleep(unsigned ms);

// The same, watching `fd` (-1: none): false, at once, when it hangs up or
// fails meanwhile.
bool sim_sleep_watching(int fd, unsigned ms);
