// SPDX-License-Identifier: MIT
#include "handle_turn.hpp"

#include "descriptor.hpp"
#include "failure.hpp"
#include "line_wait.hpp"
#include "wake_pipes.hpp"

#include <array>
#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace boardlink {

namespace {

// How often a thread waiting for its turn looks again; the handle's cancel,
// link_abandon and the owner's give wake it sooner only through the pipe
// (cancel) or at the next look (give).
constexpr int TURN_LOOK_MS = 1;

void drain(int fd) {
    std::array<uint8_t, 64> bytes{};
    while (fd >= 0 && read(fd, bytes.data(), bytes.size()) > 0) {
    }
}

} // namespace

int turn_prepare(link_cell& link) {
    std::array<int, 2> ends{-1, -1};
    if (pipe2(ends.data(), O_CLOEXEC | O_NONBLOCK) != 0) {
        return -1;
    }
    // Never in place of a standard stream the process was started without.
    link.wake_read = descriptor_above_standard_streams(ends[0]);
    link.wake_write = descriptor_above_standard_streams(ends[1]);
    if (link.wake_read < 0 || link.wake_write < 0) {
        turn_finish(link);
        return -1;
    }
    return 0;
}

void turn_finish(link_cell& link) {
    for (int* end : {&link.wake_read, &link.wake_write}) {
        if (*end >= 0) {
            close(*end);
            *end = -1;
        }
    }
}

int turn_take(link_cell& link, const exchange_rules& rules) {
    const pthread_t self = pthread_self();
    clock_limit limit{};
    bool waited = false;
    for (;;) {
        pthread_mutex_lock(&link.turn_mutex);
        const bool free = link.turn_depth == 0 || pthread_equal(link.turn_owner, self) != 0;
        if (free) {
            link.turn_owner = self;
            ++link.turn_depth;
        }
        pthread_mutex_unlock(&link.turn_mutex);
        if (free) {
            return 0;
        }
        // The clock is read only when another thread has the turn.
        if (!waited) {
            limit = clock_limit_from_now(rules.timeout_ms);
            waited = true;
        }
        if (link.cancel_requested.load() != 0 || line_abandoned()) {
            return failure_set(LINK_FAILURE_ABANDONED, "abandoned");
        }
        if (limit.bounded && clock_time_left(limit) == 0) {
            return failure_set(LINK_FAILURE_LOCKED,
                               "another thread of this program kept the link for %d ms",
                               rules.timeout_ms);
        }
        pollfd wake{link.wake_read, POLLIN, 0};
        const int left = clock_time_left(limit);
        if (poll(&wake, 1, left >= 0 && left < TURN_LOOK_MS ? left : TURN_LOOK_MS) > 0 &&
            wake_take_cancel(link)) {
            return failure_set(LINK_FAILURE_ABANDONED, "abandoned");
        }
    }
}

void turn_give(link_cell& link, bool call) {
    pthread_mutex_lock(&link.turn_mutex);
    if (link.turn_depth > 0) {
        --link.turn_depth;
    }
    if (call) {
        // The cancel this call met, or that came while it ran, is spent.
        link.cancel_requested.store(0);
        drain(link.wake_read);
    }
    pthread_mutex_unlock(&link.turn_mutex);
}

void turn_cancel(link_cell& link) {
    const int saved = errno;
    link.cancel_requested.store(1);
    if (link.wake_write >= 0) {
        const uint8_t byte = 1;
        // A full pipe already wakes every wait: a failed write changes nothing.
        [[maybe_unused]] const ssize_t written = write(link.wake_write, &byte, 1);
    }
    errno = saved;
}

void turn_wait_out_others(link_cell& link) {
    const pthread_t self = pthread_self();
    for (;;) {
        pthread_mutex_lock(&link.turn_mutex);
        const bool others = link.calls > 0 && pthread_equal(link.turn_owner, self) == 0;
        pthread_mutex_unlock(&link.turn_mutex);
        if (!others) {
            return;
        }
        turn_cancel(link);
        const timespec pause{0, 1000000};
        nanosleep(&pause, nullptr);
    }
}

turn_guard::turn_guard(link_cell& link, const exchange_rules& rules) : link_(link) {
    if (turn_take(link, rules) != 0) {
        return;
    }
    taken_ = true;
    pthread_mutex_lock(&link.turn_mutex);
    ++link.calls;
    pthread_mutex_unlock(&link.turn_mutex);
    watched_before_ = line_watch(&link);
}

turn_guard::~turn_guard() {
    if (!taken_) {
        return;
    }
    (void)line_watch(watched_before_);
    // One step: once the count is down, a close in another thread may free
    // the cell, so nothing of it is touched after this unlock.
    pthread_mutex_lock(&link_.turn_mutex);
    --link_.calls;
    --link_.turn_depth;
    link_.cancel_requested.store(0);
    drain(link_.wake_read);
    pthread_mutex_unlock(&link_.turn_mutex);
}

} // namespace boardlink
