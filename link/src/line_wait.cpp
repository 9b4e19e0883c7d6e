// SPDX-License-Identifier: MIT
// Every wait on the line, and its one read loop, which every reader uses:
// each wait also ends at the ways out of wake_pipes.
#include "line_wait.hpp"
#include "wake_pipes.hpp"

#include "handle.hpp"

#include <cerrno>
#include <poll.h>
#include <unistd.h>

namespace boardlink {

line_ready line_wait_for(int fd, short events, const clock_limit& limit, bool abandonable) {
    for (;;) {
        if (abandonable && line_abandoned()) {
            return line_ready::abandoned;
        }
        // The process's wake-up pipe (link_abandon), and the handle's (link_cancel).
        const int reader = wake_process_reader();
        const link_cell* link = wake_watched();
        std::array<pollfd, 3> entries{{{fd, events, 0},
                                       {reader, POLLIN, 0},
                                       {link != nullptr ? link->wake_read : -1, POLLIN, 0}}};
        const nfds_t count = abandonable ? 3 : 1;
        const int ready = poll(entries.data(), count, clock_time_left(limit));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready < 0) {
            return line_ready::failed;
        }
        if (ready == 0) {
            return line_ready::timed_out;
        }
        if ((entries[0].revents & POLLNVAL) != 0) {
            return line_ready::closed;
        }
        if (entries[0].revents != 0) {
            return line_ready::ready; // data, or a hang-up the read will tell
        }
        // A byte in the handle's pipe is a cancel, whoever wrote it.
        if (link != nullptr && (entries[2].revents & POLLIN) != 0 && wake_take_cancel(*link)) {
            return line_ready::abandoned;
        }
        if (!line_abandoned()) {
            // Woken after a resume: nothing to end.
            wake_drain_resumed();
        }
    }
}

line_got line_read_some(int fd, const clock_limit& limit, bool abandonable, uint8_t* chunk,
                        std::size_t size, std::size_t& count) {
    count = 0;
    for (;;) {
        switch (line_wait_for(fd, POLLIN, limit, abandonable)) {
        case line_ready::ready:
            break;
        case line_ready::timed_out:
            return line_got::timed_out;
        case line_ready::abandoned:
            return line_got::abandoned;
        case line_ready::closed:
            return line_got::not_open;
        case line_ready::failed:
            return line_got::failed;
        }
        const ssize_t got = read(fd, chunk, size);
        if (got > 0) {
            count = static_cast<std::size_t>(got);
            return line_got::bytes;
        }
        if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) {
            continue;
        }
        return got == 0 || errno == EIO ? line_got::hung_up : line_got::failed;
    }
}

} // namespace boardlink
