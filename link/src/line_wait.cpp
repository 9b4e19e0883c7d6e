// SPDX-License-Identifier: MIT
// Every wait of the link: for the line, for the end of a failed exchange's
// answer, and the way out of them that a signal handler may take.
#include "line_wait.hpp"
#include "descriptor.hpp"

#include "frame.hpp"
#include "handle.hpp"
#include "trace.hpp"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

namespace boardlink {

namespace {

// link_abandon sets the flag, then wakes a poll through the pipe: a signal
// that comes just before the poll starts still ends it.
std::atomic<int> abandon_requested{0};
std::atomic<int> wake_read{-1};
std::atomic<int> wake_write{-1};
// The pipe is made once, by the first open: 0 not yet, 1 being made, 2 made
// (or failed). Not pthread_once, which costs a futex call on every first run.
std::atomic<int> wake_state{0};
static_assert(std::atomic<int>::is_always_lock_free, "used from signal handlers");
// The handle of the call this thread is in, whose cancel its waits watch.
thread_local const link_cell* watched = nullptr;

void make_wake_pipe() {
    std::array<int, 2> ends{-1, -1};
    if (pipe2(ends.data(), O_CLOEXEC | O_NONBLOCK) != 0) {
        return;
    }
    // Never in place of a standard stream the process was started without.
    const int reader = descriptor_above_standard_streams(ends[0]);
    const int writer = descriptor_above_standard_streams(ends[1]);
    if (reader < 0 || writer < 0) {
        return;
    }
    wake_read = reader;
    wake_write = writer;
}

} // namespace

bool line_is_wake_pipe(const struct stat& info) {
    struct stat end {};
    for (const int fd : {wake_read.load(), wake_write.load()}) {
        if (fd >= 0 && fstat(fd, &end) == 0 && end.st_dev == info.st_dev &&
            end.st_ino == info.st_ino) {
            return true;
        }
    }
    return false;
}

namespace {

void drain_wake_pipe() {
    const int reader = wake_read.load();
    std::array<uint8_t, 64> bytes{};
    while (reader >= 0 && read(reader, bytes.data(), bytes.size()) > 0) {
    }
}

// Drops what comes in until the line has been quiet for LINE_QUIET_MS, at
// most LINE_QUIET_WAIT_MAX_MS; the number of bytes dropped.
std::size_t wait_for_quiet(int fd) {
    const clock_limit give_up = clock_limit_from_now(LINE_QUIET_WAIT_MAX_MS);
    std::array<uint8_t, SLIP_BUFFER_SIZE> chunk;
    std::size_t dropped = 0;
    std::size_t got = 0;
    // Quiet, or hung up, or a state the next exchange will meet: done.
    while (clock_time_left(give_up) > 0 &&
           line_read_some(fd, clock_limit_from_now(LINE_QUIET_MS), false, chunk.data(),
                          chunk.size(), got) == line_got::bytes) {
        dropped += got;
    }
    return dropped;
}

// Feeds the decoder until the frame it is collecting completes, at most until
// `limit`; whether it did (not when the line hung up: nothing more comes).
bool wait_for_owed_frame(slip_codec& coder, int fd, const clock_limit& limit) {
    std::array<uint8_t, SLIP_BUFFER_SIZE> chunk;
    std::size_t got = 0;
    while (slip_take_frame(coder) == 0) {
        if (line_read_some(fd, limit, false, chunk.data(), chunk.size(), got) != line_got::bytes) {
            return false;
        }
        slip_decode_bytes(coder, chunk.data(), got);
    }
    return true;
}

} // namespace

int line_prepare_abandon() {
    int expected = 0;
    if (wake_state.load(std::memory_order_acquire) != 2) {
        if (wake_state.compare_exchange_strong(expected, 1)) {
            make_wake_pipe();
            wake_state.store(2, std::memory_order_release);
        }
        while (wake_state.load(std::memory_order_acquire) != 2) {
            sched_yield(); // another thread's open is making it
        }
    }
    return wake_read.load() >= 0 ? 0 : -1;
}

void serial_abandon() {
    const int saved = errno;
    abandon_requested.store(1);
    const int writer = wake_write.load();
    if (writer >= 0) {
        const uint8_t byte = 1;
        // A full pipe already wakes every wait: a failed write changes nothing.
        [[maybe_unused]] const ssize_t written = write(writer, &byte, 1);
    }
    errno = saved;
}

void serial_resume() {
    abandon_requested.store(0);
    drain_wake_pipe();
}

bool line_abandoned() {
    const link_cell* link = watched;
    return abandon_requested.load() != 0 || (link != nullptr && link->cancel_requested.load() != 0);
}

const link_cell* line_watch(const link_cell* link) {
    const link_cell* before = watched;
    watched = link;
    return before;
}

line_ready line_wait_for(int fd, short events, const clock_limit& limit, bool abandonable) {
    for (;;) {
        if (abandonable && line_abandoned()) {
            return line_ready::abandoned;
        }
        // The process's wake-up pipe (link_abandon), and the handle's (link_cancel).
        const int reader = wake_read.load();
        const link_cell* link = watched;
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
        if (!line_abandoned()) {
            // Woken after a resume, or by a cancel already spent: nothing to end.
            drain_wake_pipe();
            std::array<uint8_t, 64> spent{};
            while (link != nullptr && read(link->wake_read, spent.data(), spent.size()) > 0) {
            }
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

bool line_settle(slip_codec& coder, int fd, bool answer_owed, FILE* trace) {
    const clock_limit limit = clock_limit_from_now(LINE_SETTLE_MAX_MS);
    bool settled = true;
    if (answer_owed) {
        settled = wait_for_owed_frame(coder, fd, limit);
        if (settled) {
            trace_event(trace, "dropped the late answer of the failed command");
        }
    }
    const std::size_t dropped = wait_for_quiet(fd);
    if (dropped > 0) {
        trace_event(trace, "dropped %zu late bytes after a failed exchange", dropped);
    }
    slip_reset(coder);
    return settled;
}

} // namespace boardlink
