// SPDX-License-Identifier: MIT
// The exclusive advisory lock on the device that cooperating programs take
// around every exchange, and who holds it when it does not come.
#include "device_lock.hpp"
#include "line_settling.hpp"
#include "line_wait.hpp"

#include "failure.hpp"
#include "printable_text.hpp"
#include "trace.hpp"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <errno.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace boardlink {

namespace {

constexpr int FAST_TRIES = 100;             // 1 ms apart, then
constexpr int64_t SLOW_PAUSE_NS = 10000000; // 10 ms apart

// "pid N (name)" of the program that holds a flock on `fd`'s file, read from
// /proc/locks and /proc/N/comm; "another program" when they cannot tell.
void describe_holder(int fd, lock_holder_text& text) {
    snprintf(text.data(), text.size(), "another program");
    struct stat info {};
    FILE* locks = fstat(fd, &info) == 0 ? fopen("/proc/locks", "re") : nullptr;
    if (locks == nullptr) {
        return;
    }
    std::array<char, 256> line{};
    long holder = -1;
    while (holder < 0 && fgets(line.data(), line.size(), locks) != nullptr) {
        std::array<char, 16> kind{};
        long pid = 0;
        unsigned major_number = 0;
        unsigned minor_number = 0;
        unsigned long inode = 0;
        // "1: FLOCK  ADVISORY  WRITE 1234 00:18:3 0 EOF"; waiters show "->".
        // A line that does not parse whole is skipped: no count of 5.
        // NOLINTNEXTLINE(cert-err34-c)
        if (sscanf(line.data(), "%*d: %15s %*s %*s %ld %x:%x:%lu", kind.data(), &pid, &major_number,
                   &minor_number, &inode) == 5 &&
            std::strcmp(kind.data(), "FLOCK") == 0 && major_number == major(info.st_dev) &&
            minor_number == minor(info.st_dev) && inode == info.st_ino) {
            holder = pid;
        }
    }
    fclose(locks);
    if (holder < 0) {
        return;
    }
    std::array<char, 64> path{};
    snprintf(path.data(), path.size(), "/proc/%ld/comm", holder);
    std::array<char, 64> name{};
    FILE* comm = fopen(path.data(), "re");
    if (comm != nullptr && fgets(name.data(), name.size(), comm) != nullptr) {
        name[std::strcspn(name.data(), "\n")] = '\0';
        // Any program may name itself anything, escapes included.
        std::array<char, std::size_t{4} * 64> shown{};
        printable_copy(name.data(), shown.data(), shown.size());
        snprintf(text.data(), text.size(), "pid %ld (%.60s)", holder, shown.data());
    } else {
        snprintf(text.data(), text.size(), "pid %ld", holder);
    }
    if (comm != nullptr) {
        fclose(comm);
    }
}

void pause_before_try(int tries, const clock_limit& limit) {
    int64_t pause = tries < FAST_TRIES ? CLOCK_NS_PER_MS : SLOW_PAUSE_NS;
    if (limit.bounded) {
        const int64_t left = limit.deadline - clock_now_ns();
        pause = left < pause ? (left > 0 ? left : 0) : pause;
    }
    // A signal ends the pause early; the caller looks at the abandon flag.
    const timespec span{static_cast<time_t>(pause / 1000000000),
                        static_cast<long>(pause % 1000000000)};
    nanosleep(&span, nullptr);
}

} // namespace

device_lock::device_lock(int fd, const exchange_rules& rules, bool held) : fd_(fd) {
    if (held) {
        go_ahead_ = true; // the caller holds it for the whole run (link_hold)
        return;
    }
    // The clock is read only when the lock is busy: a free lock costs one call.
    clock_limit limit{};
    clock_limit notice{};
    bool noticed = false;
    for (int tries = 0;; ++tries) {
        if (flock(fd_, LOCK_EX | LOCK_NB) == 0) {
            go_ahead_ = locked_ = true;
            return;
        }
        if (errno == EINTR) {
            continue;
        }
        if (tries == 0 && errno == EWOULDBLOCK) {
            limit = clock_limit_from_now(rules.timeout_ms);
            notice = clock_limit_from_now(LOCK_NOTICE_MS);
        }
        if (errno == EBADF) {
            failure_set(LINK_FAILURE_HANGUP, "the device is not open");
            return;
        }
        if (errno != EWOULDBLOCK) {
            // A descriptor that cannot be locked (some file systems) still
            // works for a single program.
            go_ahead_ = true;
            return;
        }
        if (line_abandoned() || wake_cancel_arrived()) {
            failure_set(LINK_FAILURE_ABANDONED, "abandoned");
            return;
        }
        FILE* stream = rules.notice;
        if (!noticed && stream != nullptr && clock_time_left(notice) == 0) {
            noticed = true;
            lock_holder_text holder{};
            describe_holder(fd_, holder);
            fprintf(stream, "%s: waiting for the device, locked by %s\n",
                    program_invocation_short_name, holder.data());
            fflush(stream);
        }
        if (limit.bounded && clock_time_left(limit) == 0) {
            lock_holder_text holder{};
            describe_holder(fd_, holder);
            failure_set(LINK_FAILURE_LOCKED, "the device stayed locked by %s for %d ms",
                        holder.data(), rules.timeout_ms);
            return;
        }
        pause_before_try(tries, limit);
    }
}

device_lock::~device_lock() {
    if (locked_) {
        flock(fd_, LOCK_UN);
    }
}

void device_lock::keep() {
    locked_ = false;
}

int device_lock_hold(link_cell& link) {
    const exchange_rules rules = rules_for(link);
    const failure_trace_scope failures(rules.trace);
    if (turn_take(link, rules) != 0) {
        return -1;
    }
    if (link.held != 0) {
        turn_give(link, false); // this thread holds it already
        return 0;
    }
    const link_cell* watched_before = line_watch(&link);
    device_lock device(link.fd, rules);
    (void)line_watch(watched_before);
    if (!device.may_go_ahead()) {
        turn_give(link, true);
        return -1;
    }
    device.keep();
    link.held = 1;
    link.in_run = 0;
    link.run_answers = 0;
    link.run_longest_ns = 0;
    return 0; // the turn stays taken until the release
}

int device_lock_release(link_cell& link) {
    pthread_mutex_lock(&link.turn_mutex);
    const bool mine = link.turn_depth > 0 && pthread_equal(link.turn_owner, pthread_self()) != 0;
    pthread_mutex_unlock(&link.turn_mutex);
    if (link.held == 0) {
        return 0;
    }
    if (!mine) {
        return failure_set(LINK_FAILURE_ARGUMENT, "the link is held by another thread");
    }
    // A copy that came one command late must not reach the next holder.
    const exchange_rules rules = rules_for(link);
    const failure_trace_scope failures(rules.trace);
    const int ended = exchange_end_held_run(link, rules);
    link.held = 0;
    link.in_run = 0;
    flock(link.fd, LOCK_UN);
    turn_give(link, false);
    return ended;
}

} // namespace boardlink
