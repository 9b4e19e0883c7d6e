// SPDX-License-Identifier: MIT
// Pseudo-terminals, peers and child processes for the benchmarks.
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

// One step of a floor peer: read `expect` bytes, then write `reply`.
struct peer_step {
    std::size_t expect;
    std::vector<uint8_t> reply;
};

// The floor: a minimal peer process on the master side of a new pseudo-
// terminal that plays `steps` over and over. Returns the slave's path.
struct peer_child {
    pid_t pid = -1;
    std::string tty;
};
peer_child start_peer(const std::vector<peer_step>& steps);

// The floor's own descriptor on `tty`: blocking, raw, a read returning at
// the first pause, with nothing of the link in between; -1 on failure.
int open_floor_line(const std::string& tty);

// Writes all of `data`, then reads exactly `count` bytes; false on failure.
bool ping_pong(int fd, const std::vector<uint8_t>& data, std::size_t count);

// Runs `argv` with its output discarded; returns the child's peak resident
// set in KiB, or -1.
long run_measured(const std::vector<std::string>& argv);
