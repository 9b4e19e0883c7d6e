// SPDX-License-Identifier: MIT
#include "write_all.hpp"

#include <cerrno>
#include <cstdint>
#include <poll.h>
#include <unistd.h>

ssize_t write_all(int fd, const void* data, std::size_t size, write_mode mode) {
    const auto* next = static_cast<const uint8_t*>(data);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t written = write(fd, next + done, size - done);
        if (written > 0) {
            done += static_cast<std::size_t>(written);
            continue;
        }
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (mode == write_mode::never_block) {
                break;
            }
            pollfd entry{fd, POLLOUT, 0};
            if (poll(&entry, 1, -1) < 0 && errno != EINTR) {
                return -1;
            }
            if ((entry.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
                return -1;
            }
            continue;
        }
        return -1;
    }
    return static_cast<ssize_t>(done);
}
