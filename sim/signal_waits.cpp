// SPDX-License-Identifier: MIT
#include "signal_waits.hpp"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <ctime>
#include <poll.h>

namespace {

// Handlers may do no more than store to a volatile sig_atomic_t, so each sets a flag that ordinary
// code reads later. The stop flag is never cleared, so one signal ends every later wait too.
volatile sig_atomic_t stop_requested = 0;
volatile sig_atomic_t report_requested = 0;
sigset_t waiting_mask; // the mask in force while waiting: the three let through

void request_stop(int /*signal*/) {
    stop_requested = 1;
}
void request_report(int /*signal*/) {
    report_requested = 1;
}

} // namespace

void sim_install_stop_signals() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGUSR1);
    // Blocking comes before the handlers are set, so a signal arriving in between stays pending.
    // The mask saved here then loses the three signals, which lets them through even if the
    // process started with them blocked.
    sigprocmask(SIG_BLOCK, &signals, &waiting_mask);
    sigdelset(&waiting_mask, SIGINT);
    sigdelset(&waiting_mask, SIGTERM);
    sigdelset(&waiting_mask, SIGUSR1);
    struct sigaction action {};
    action.sa_handler = request_stop;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    action.sa_handler = request_report;
    sigaction(SIGUSR1, &action, nullptr);
}

bool sim_stop_requested() {
    return stop_requested != 0;
}

bool sim_take_report_request() {
    if (report_requested == 0) {
        return false;
    }
    report_requested = 0;
    return true;
}

int sim_wait(int fd, short events, int timeout_ms) {
    if (stop_requested != 0) {
        return -1;
    }
    pollfd entry{fd, events, 0};
    // 1500 ms becomes 1 s and 500000000 ns.
    timespec timeout{timeout_ms / 1000, static_cast<long>(timeout_ms % 1000) * 1000000L};
    return ppoll(&entry, fd >= 0 ? 1 : 0, timeout_ms < 0 ? nullptr : &timeout, &waiting_mask);
}

bool sim_sleep_watching(int fd, unsigned ms) {
    using clock_type = std::chrono::steady_clock;
    const auto deadline = clock_type::now() + std::chrono::milliseconds(ms);
    while (!sim_stop_requested()) {
        // Rounded up, since 0.4 ms cut to 0 would spin without sleeping until the deadline.
        // SIGUSR1 ends a wait early, so the time left is computed afresh.
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - clock_type::now());
        if (left.count() <= 0) {
            return true;
        }
        // No events asked for: only a hang-up or an error ends it early.
        if (sim_wait(fd, 0, static_cast<int>(left.count())) > 0) {
            return false;
        }
    }
    // A stop gives true as well, so callers must ask for it separately.
    return true;
}

void sim_sleep(unsigned ms) {
    (void)sim_sleep_watching(-1, ms);
}
