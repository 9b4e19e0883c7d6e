// SPDX-License-Identifier: MIT
// The cell behind a link_handle, shared by the serial layer and the
// interface; callers see only the pointer (link.h).
#pragma once

#include <boardlink/link.h>

#include "settings.hpp"
#include "slip_codec.hpp"

#include <atomic>
#include <cstdint>
#include <pthread.h>

// The open device and what the link remembers about it. Owned by the caller
// from link_open until link_close.
struct link_cell {
    int fd = -1;
    // The last exchange failed: its answer may still be on its way, so the
    // next one first waits for the line to fall quiet.
    uint8_t unsettled = 0;
    // The device lock is held from link_hold (or link_open_held) to
    // link_release or link_close: the exchanges between take it no more.
    uint8_t held = 0;
    // The last exchange was answered, so the board took all that was sent:
    // nothing is left in the output queue for the close to wait on.
    uint8_t answered = 0;
    // An exchange of this run (this burst, or this hold) has taken its
    // answer: bytes waiting before the next command are then no one's, and
    // a whole answer among them is one that no command asked for.
    uint8_t in_run = 0;
    // A burst is under way: its chunks make a run even when the link is
    // not held, so a second answer behind one is no command's.
    uint8_t in_burst = 0;
    // The held run's exchanges answered so far, and the longest round trip
    // among them: a run of several ends on a line quiet for twice that.
    uint16_t run_answers = 0;
    int64_t run_longest_ns = 0;
    // Options of its own (link_open_with, link_set_options); without them
    // the handle follows the process-wide settings, as link_set_* change them.
    uint8_t has_own = 0;
    link_options own{};
    // The handle's own encoder and decoder: no frame of another handle's
    // exchanges ever meets this one's.
    boardlink::slip_codec codec{};
    // Whose turn the handle is (handle_turn.hpp): the owner's takes, and its
    // calls in progress among them. The mutex guards these three only and
    // is never held across a wait.
    pthread_mutex_t turn_mutex = PTHREAD_MUTEX_INITIALIZER;
    pthread_t turn_owner{};
    int turn_depth = 0;
    int calls = 0;
    // link_cancel: set, then the wake-up pipe written; every wait of a call
    // on this handle polls the pipe's reading end.
    std::atomic<int> cancel_requested{0};
    int wake_read = -1;
    int wake_write = -1;
};

static_assert(std::atomic<int>::is_always_lock_free, "link_cancel runs in signal handlers");
static_assert(sizeof(link_cell) <= sizeof(boardlink::slip_codec) + 192,
              "the cell is its codec and a few fields: one allocation");

namespace boardlink {

// The rules of the handle's next exchange, and its quiet.
inline exchange_rules rules_for(const link_cell& link) {
    return link.has_own != 0 ? rules_of(link.own) : rules_now();
}
inline bool quiet_for(const link_cell& link) {
    return link.has_own != 0 ? link.own.quiet != 0 : serial_quiet();
}

} // namespace boardlink
