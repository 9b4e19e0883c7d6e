// SPDX-License-Identifier: MIT
#include "descriptor.hpp"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace boardlink {

int descriptor_above_standard_streams(int fd) {
    if (fd > STDERR_FILENO) {
        return fd;
    }
    // Takes the lowest free number from 3 up, so 0 may become 5.
    const int moved = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    // Saved because close may overwrite the error fcntl left.
    const int error = errno;
    close(fd);
    errno = error;
    return moved;
}

} // namespace boardlink
