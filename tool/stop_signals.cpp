// SPDX-License-Identifier: MIT
#include "stop_signals.hpp"

#include "file_replace.hpp"
#include <boardlink/link.hpp>

#include <csignal>
#include <cstdlib>
#include <unistd.h>

namespace {

// Every asynchronous signal whose default action ends the process, beside
// the real-time ones. The synchronous ones (SEGV, BUS, FPE, ILL, ABRT, TRAP,
// SYS) are a fault of the program itself and are left alone; SIGKILL and
// SIGSTOP cannot be caught.
constexpr int NAMED_STOP_SIGNALS[] = {
    SIGHUP,    SIGINT,  SIGQUIT,   SIGTERM, SIGUSR1, SIGUSR2, SIGALRM,
    SIGXCPU,   SIGXFSZ, SIGVTALRM, SIGPROF, SIGPIPE, SIGPWR,  SIGIO,
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
};

volatile sig_atomic_t pipe_caught = 0; // SIGPIPE is ours until the results are written

volatile sig_atomic_t caught = 0;
sigset_t stop_set; // filled when the handlers go in
const char* volatile removed_on_stop = nullptr;
volatile int removed_from = -1;

void on_stop(int signal) {
    const char* path = removed_on_stop;
    if (path != nullptr && path[0] != '\0') {
        unlinkat(removed_from, path, 0);
    }
    if (path != nullptr || caught != 0) {
        // Delivered as the default action once the handler returns.
        ::signal(signal, SIG_DFL);
        raise(signal);
        return;
    }
    caught = signal;
    link_abandon();
}

// From the moment a file takes its new bytes on, the run is done but for
// saying so: a stop signal then waits (for good: the run ends with its own
// status, the file replaced and said to be), unless that step failed.
void hold_stops_for_commit(bool committing) {
    sigprocmask(committing ? SIG_BLOCK : SIG_UNBLOCK, &stop_set, nullptr);
}

} // namespace

tool_signal_list tool_stop_signal_list() {
    tool_signal_list list{};
    for (const int signal : NAMED_STOP_SIGNALS) {
        list.signals[list.count++] = signal;
    }
    // SIGRTMIN is read at run time: the C library keeps the first few
    // real-time signals for its threads.
    for (int signal = SIGRTMIN; signal <= SIGRTMAX && list.count < list.signals.size(); ++signal) {
        list.signals[list.count++] = signal;
    }
    return list;
}

void tool_catch_stop_signals() {
    // A named temporary of a file being replaced goes with the run.
    boardlink::path_watch_temporaries(tool_remove_on_stop);
    boardlink::path_watch_commits(hold_stops_for_commit);
    const tool_signal_list stop_signals = tool_stop_signal_list();
    const auto* const first = stop_signals.signals.begin();
    const auto* const last = first + stop_signals.count;
    struct sigaction action {};
    action.sa_handler = on_stop;
    sigemptyset(&stop_set);
    for (const auto* other = first; other != last; ++other) {
        sigaddset(&stop_set, *other);
    }
    action.sa_mask = stop_set;
    action.sa_flags = 0; // no SA_RESTART: a wait that a signal ends looks again
    for (const auto* each = first; each != last; ++each) {
        const int signal = *each;
        struct sigaction previous {};
        if (sigaction(signal, &action, &previous) != 0) {
            continue;
        }
        // What the caller set up (ignored, as nohup does, or a profiler's
        // timer) stays as it was.
        const bool was_default =
            (previous.sa_flags & SA_SIGINFO) == 0 && previous.sa_handler == SIG_DFL;
        if (!was_default) {
            sigaction(signal, &previous, nullptr);
        } else if (signal == SIGPIPE) {
            pipe_caught = 1;
        }
    }
}

void tool_writing_results() {
    if (pipe_caught != 0) {
        pipe_caught = 0;
        ::signal(SIGPIPE, SIG_DFL);
    }
}

int tool_stop_signal() {
    return caught;
}

void tool_die_of(int signal) {
    ::signal(signal, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(signal);
    _exit(128 + signal);
}

void tool_remove_on_stop(int directory, const char* name) {
    removed_on_stop = nullptr;
    removed_from = directory;
    removed_on_stop = name;
}
