// SPDX-License-Identifier: MIT
#include "standard_streams.hpp"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

void tool_hold_standard_streams() {
    // One poll tells all three: a closed descriptor comes back POLLNVAL.
    std::array<pollfd, 3> streams{
        {{STDIN_FILENO, 0, 0}, {STDOUT_FILENO, 0, 0}, {STDERR_FILENO, 0, 0}}};
    if (poll(streams.data(), streams.size(), 0) < 0) {
        return;
    }
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if ((streams[static_cast<std::size_t>(fd)].revents & POLLNVAL) == 0) {
            continue;
        }
        // open takes the lowest free number: this one.
        const int held = open("/dev/null", O_RDONLY);
        if (held >= 0 && held != fd) {
            close(held);
        }
    }
}

namespace {

// Why standard output first failed; 0 while it has not.
int output_error = 0;

} // namespace

void tool_flush_standard_output() {
    errno = 0;
    if ((fflush(stdout) != 0 || ferror(stdout) != 0) && output_error == 0) {
        output_error = errno != 0 ? errno : EIO;
    }
}

bool tool_standard_output_arrived() {
    tool_flush_standard_output();
    if (output_error == 0) {
        return true;
    }
    fprintf(stderr, "ERROR: cannot write standard output: %s\n", strerror(output_error));
    return false;
}
