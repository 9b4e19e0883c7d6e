// SPDX-License-Identifier: MIT
// The emulator, the floors' line and child processes for the benchmarks.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

// boardsim in the background, reached at `tty`.
struct sim_child {
    pid_t pid = -1;
    std::string tty;
};
sim_child start_sim(const char* binary);
void stop_child(pid_t pid);

// The floor's own descriptor on `tty`: blocking, raw, a read returning at
// the first pause, with nothing of the link in between; -1 on failure.
int open_floor_line(const std::string& tty);

// Writes all of `data`, then reads exactly `count` bytes; false on failure.
bool ping_pong(int fd, const std::vector<uint8_t>& data, std::size_t count);

// Runs `argv` with its output discarded; returns the child's peak resident
// set in KiB, or -1.
long run_measured(const std::vector<std::string>& argv);
