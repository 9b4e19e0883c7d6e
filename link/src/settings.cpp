// SPDX-License-Identifier: MIT
// The link's process-wide settings and its lock.
#include "settings.hpp"

#include "trace.hpp"

#include <atomic>

namespace boardlink {

namespace {

std::atomic<int> timeout_ms{0};
std::atomic<bool> status_check{false};
std::atomic<FILE*> notice_stream{nullptr};
std::atomic<bool> quiet{false};

} // namespace

int serial_set_timeout(int milliseconds) {
    if (milliseconds < 0) {
        return -1;
    }
    timeout_ms = milliseconds;
    return 0;
}

void serial_set_status_check(int enabled) {
    status_check = enabled != 0;
}

void serial_set_notice(FILE* stream) {
    notice_stream = stream;
}

exchange_rules rules_now() {
    return {timeout_ms.load(), status_check.load(), notice_stream.load(), trace_stream_now(),
            false};
}

handle_options options_now() {
    return {rules_now(), serial_quiet()};
}

void serial_set_quiet(int enabled) {
    quiet = enabled != 0;
}

bool serial_quiet() {
    return quiet.load(std::memory_order_relaxed);
}

} // namespace boardlink
