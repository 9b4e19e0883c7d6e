// SPDX-License-Identifier: MIT
// The link's process-wide settings, and the rules taken from options.
#include "settings.hpp"

#include "trace.hpp"

#include <atomic>

namespace boardlink {

namespace {

// Keeps the process-wide defaults in atomics, which the setters store and options_now gathers into
// one full link_options; the trace stream comes from the trace code instead. rules_of then reduces
// options, these or a handle's own, to what an exchange needs, leaving quiet out. The values are
// loaded one after another, so a snapshot is not a single instant across all of them.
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

link_options options_now() {
    link_options now{};
    now.size = sizeof(now);
    now.timeout_ms = timeout_ms.load();
    now.status_check = status_check.load() ? 1 : 0;
    now.quiet = serial_quiet() ? 1 : 0;
    now.trace = trace_stream_now();
    now.notice = notice_stream.load();
    // No setter exists for this one: only a handle's own options can turn it on.
    now.padded_answers = 0;
    return now;
}

exchange_rules rules_of(const link_options& options) {
    return {options.timeout_ms, options.status_check != 0, options.notice, options.trace,
            options.padded_answers != 0};
}

exchange_rules rules_now() {
    return rules_of(options_now());
}

void serial_set_quiet(int enabled) {
    quiet = enabled != 0;
}

bool serial_quiet() {
    return quiet.load(std::memory_order_relaxed);
}

} // namespace boardlink
