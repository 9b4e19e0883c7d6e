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

bool tool_standard_output_arrived() {
    errno = 0;
    if (fflush(stdout) == 0 && ferror(stdout) == 0) {
        return true;
    }
    fprintf(stderr, "ERROR: cannot write standard output: %s\n",
            strerror(errno != 0 ? errno : EIO));
    return false;
}
