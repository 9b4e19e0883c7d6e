// SPDX-License-Identifier: MIT
#include "standard_streams.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

void tool_hold_standard_streams() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) {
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
