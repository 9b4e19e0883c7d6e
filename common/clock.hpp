// SPDX-License-Identifier: MIT
// The monotonic clock and the deadlines of the link's waits.
#pragma once

#include <cstdint>
#include <ctime>

namespace boardlink {

constexpr int64_t CLOCK_NS_PER_MS = 1000000;

// Nanoseconds on the monotonic clock.
inline int64_t clock_now_ns() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// When a wait must end: never, or at a deadline (monotonic nanoseconds).
struct clock_limit {
    bool bounded = false;
    int64_t deadline = 0;
};

constexpr clock_limit clock_no_limit() {
    return {};
}

// `milliseconds` from now; 0 is no limit.
inline clock_limit clock_limit_from_now(int milliseconds) {
    if (milliseconds == 0) {
        return {};
    }
    return {true, clock_now_ns() + milliseconds * CLOCK_NS_PER_MS};
}

// Milliseconds left for poll, rounded up: -1 without limit, else 0 or more.
inline int clock_time_left(const clock_limit& limit) {
    if (!limit.bounded) {
        return -1;
    }
    const int64_t left = limit.deadline - clock_now_ns();
    return left > 0 ? static_cast<int>((left + CLOCK_NS_PER_MS - 1) / CLOCK_NS_PER_MS) : 0;
}

} // namespace boardlink
