// SPDX-License-Identifier: MIT
#include "write_all.hpp"

#include <cerrno>
#include <cstdint>
#include <poll.h>
#include <unistd.h>

namespace boardlink {

// Writes on from where the last write stopped, and calls the wait only when a non-blocking
// descriptor is full. A size of 0 succeeds without a write.
int write_all(int fd, const void* data, std::size_t size, write_room_wait wait, void* context) {
    const auto* next = static_cast<const uint8_t*>(data);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t written = write(fd, next + done, size - done);
        if (written > 0) {
            done += static_cast<std::size_t>(written);
        } else if (written < 0 && errno == EINTR) {
            continue;
        } else if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!wait(fd, done, context)) {
                return -1;
            }
        } else {
            return -1;
        }
    }
    return 0;
}

bool write_room_unbounded(int fd, std::size_t /*written*/, void* /*context*/) {
    pollfd entry{fd, POLLOUT, 0};
    // An interrupted poll returns true: write_all tries again and comes back if there is still no
    // room.
    if (poll(&entry, 1, -1) < 0 && errno != EINTR) {
        return false;
    }
    // poll reports these unasked, and may do so without any room to write.
    if ((entry.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
        errno = EIO;
        return false;
    }
    return true;
}

} // namespace boardlink
