// SPDX-License-Identifier: MIT
// The ways out of the link's waits: the process's wake-up pipe, which
// link_abandon writes from a signal handler, and the handle's, which
// link_cancel writes; the thread's watch on the handle its call is on.
#include "wake_pipes.hpp"
#include "descriptor.hpp"

#include "handle.hpp"

#include <array>
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <sched.h>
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

void drain(int reader) {
    std::array<uint8_t, 64> bytes{};
    while (reader >= 0 && read(reader, bytes.data(), bytes.size()) > 0) {
    }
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
    drain(wake_read.load());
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

int wake_process_reader() {
    return wake_read.load();
}

const link_cell* wake_watched() {
    return watched;
}

void wake_drain_resumed() {
    drain(wake_read.load());
}

bool wake_take_cancel(const link_cell& link) {
    std::array<uint8_t, 64> bytes{};
    bool written = false;
    while (link.wake_read >= 0 && read(link.wake_read, bytes.data(), bytes.size()) > 0) {
        written = true;
    }
    // The flag is an atomic the cell lends its waits, whatever its constness.
    auto& flag = const_cast<std::atomic<int>&>(link.cancel_requested);
    if (written) {
        flag.store(1);
    }
    return flag.load() != 0;
}

bool wake_cancel_arrived() {
    const link_cell* link = watched;
    return link != nullptr && wake_take_cancel(*link);
}

} // namespace boardlink
