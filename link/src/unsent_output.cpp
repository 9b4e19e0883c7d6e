// SPDX-License-Identifier: MIT
// Closing a line whose output the board never took.
//
// A close waits for the output still in the driver, up to the port's closing
// wait: 30 s for cdc_acm. A board that has stopped reading leaves our last
// command there, and tcflush does not pull back what cdc_acm has handed to
// the USB stack (seen on Linux 6.1). Such a close goes to a thread of its
// own and is given CLOSE_WAIT_MS: a program that exits meanwhile ends
// the wait (the exit interrupts it and the driver drops the output), one that
// goes on lets the thread finish the close in the background. At most
// CLOSES_PENDING_MAX such closes are left in the background at once:
// a program that opens and closes a dead board in a loop would otherwise
// pile up a thread per round. Past that, a close waits for its own end.
#include "unsent_output.hpp"

#include "clock.hpp"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <pthread.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace boardlink {

namespace {

std::atomic<int> closes_pending{0};

// Shared by the caller and the closing thread; the last one out frees it.
struct close_job {
    int fd = -1;
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t done_signal{};
    bool done = false;
    int result = 0;
    int error = 0;
    int owners = 2;
};

void leave(close_job* job) {
    const bool last = --job->owners == 0;
    pthread_mutex_unlock(&job->mutex);
    if (last) {
        pthread_cond_destroy(&job->done_signal);
        std::free(job);
    }
}

void* close_in_background(void* argument) {
    auto* job = static_cast<close_job*>(argument);
    const int result = close(job->fd);
    const int error = errno;
    closes_pending.fetch_sub(1);
    pthread_mutex_lock(&job->mutex);
    job->result = result;
    job->error = error;
    job->done = true;
    pthread_cond_signal(&job->done_signal);
    leave(job);
    return nullptr;
}

bool output_pending(int fd) {
    int queued = 0;
    return ioctl(fd, TIOCOUTQ, &queued) == 0 && queued > 0;
}

} // namespace

int close_line(int fd) {
    // No tcflush(TCOFLUSH) here: the output queue is the terminal's, shared
    // by every program that has it open, and the close comes after the
    // device lock is gone; a flush would drop another program's command.
    if (!output_pending(fd)) {
        return close(fd);
    }
    if (closes_pending.fetch_add(1) >= CLOSES_PENDING_MAX) {
        closes_pending.fetch_sub(1);
        return close(fd);
    }
    // malloc, not new: the tools need no C++ runtime.
    auto* job = static_cast<close_job*>(std::malloc(sizeof(close_job)));
    if (job == nullptr) {
        closes_pending.fetch_sub(1);
        return close(fd);
    }
    *job = close_job{};
    job->fd = fd;
    pthread_condattr_t attributes;
    pthread_condattr_init(&attributes);
    pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
    pthread_cond_init(&job->done_signal, &attributes);
    pthread_condattr_destroy(&attributes);

    pthread_attr_t thread_attributes;
    pthread_attr_init(&thread_attributes);
    pthread_attr_setdetachstate(&thread_attributes, PTHREAD_CREATE_DETACHED);
    pthread_t thread{};
    const bool started = pthread_create(&thread, &thread_attributes, close_in_background, job) == 0;
    pthread_attr_destroy(&thread_attributes);
    if (!started) {
        closes_pending.fetch_sub(1);
        pthread_cond_destroy(&job->done_signal);
        std::free(job);
        return close(fd);
    }
    const int64_t deadline_ns = clock_limit_from_now(CLOSE_WAIT_MS).deadline;
    const timespec deadline{static_cast<time_t>(deadline_ns / 1000000000),
                            static_cast<long>(deadline_ns % 1000000000)};
    pthread_mutex_lock(&job->mutex);
    while (!job->done &&
           pthread_cond_timedwait(&job->done_signal, &job->mutex, &deadline) != ETIMEDOUT) {
    }
    // Not done yet: the descriptor is no longer ours either way.
    const int result = job->done ? job->result : 0;
    const int error = job->error;
    leave(job);
    errno = error;
    return result;
}

} // namespace boardlink
