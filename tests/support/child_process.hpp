// SPDX-License-Identifier: MIT
// Starting and waiting for child processes: the one rule the tests and the
// benchmarks share.
#pragma once

#include <chrono>
#include <csignal>
#include <string>
#include <sys/resource.h>
#include <sys/types.h>
#include <vector>

// Where a child's standard streams go: a descriptor, or -1 for /dev/null.
struct child_streams {
    int in = -1;
    int out = -1;
    int err = -1;
};

// Starts `argv` (looked up on PATH) with `streams`; the child holds no other
// descriptor of ours that matters, since the callers open theirs close-on-exec
// or close them after the start. Returns the pid, or -1.
pid_t spawn_process(const std::vector<std::string>& argv, const child_streams& streams);

// Waits for `pid` to end, killing it (SIGKILL) once `limit` has passed, and
// fills `usage` when given. Returns the exit status the shell sees, or -1 when
// the child was killed by a signal or cannot be waited for. `killed` tells
// whether this call killed it. A `limit` of milliseconds::max() waits without
// limit, in one blocking call.
int wait_process(pid_t pid, std::chrono::milliseconds limit, bool* killed = nullptr,
                 rusage* usage = nullptr);

// Sends `signal` (SIGTERM by default), then waits as wait_process does.
int stop_process(pid_t pid, std::chrono::milliseconds limit = std::chrono::seconds(5),
                 int signal = SIGTERM);

// Reads one line (without its newline) from `fd` within `limit`; empty when
// none came.
std::string read_line(int fd, std::chrono::milliseconds limit);
