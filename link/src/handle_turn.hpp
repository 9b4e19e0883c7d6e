// SPDX-License-Identifier: MIT
// Whose turn a handle is: one thread's call at a time, and the thread that
// holds it (link_hold) owns it until link_release; and the way to end the
// call in progress from another thread or a signal handler (link_cancel).
//
// The turn is the handle's own: two handles, on one device or two, never
// wait for each other here (the device lock is what keeps two handles of
// one device apart, as it keeps two programs apart), so nothing that one
// handle's release needs is ever held while another waits for the device.
#pragma once

#include "handle.hpp"
#include "settings.hpp"

namespace boardlink {

// Sets up the turn and the wake-up pipe of a new cell; -1 (errno set) when
// the pipe cannot be made.
int turn_prepare(link_cell& link);
// Closes the wake-up pipe.
void turn_finish(link_cell& link);

// Takes the handle's turn for the calling thread within the rules' time
// limit (at once when it holds the link already). 0, or -1 with the
// failure set: another thread kept it (LINK_FAILURE_LOCKED), or the wait
// was cancelled or abandoned.
int turn_take(link_cell& link, const exchange_rules& rules);
// Gives back one take; `call` ends a call, which clears a cancel it met.
void turn_give(link_cell& link, bool call);

// Async-signal-safe: ends the call in progress on the handle, or the next
// one when none is.
void turn_cancel(link_cell& link);

// Cancels another thread's call on the handle and waits for it to leave;
// the caller then closes the handle.
void turn_wait_out_others(link_cell& link);

// A call's turn for the scope's life: taken in the constructor (see
// taken()), with the handle's cancel watched by every wait of the calling
// thread meanwhile.
class turn_guard {
  public:
    turn_guard(link_cell& link, const exchange_rules& rules);
    ~turn_guard();
    turn_guard(const turn_guard&) = delete;
    turn_guard& operator=(const turn_guard&) = delete;
    bool taken() const { return taken_; }

  private:
    link_cell& link_;
    bool taken_ = false;
    const link_cell* watched_before_ = nullptr;
};

} // namespace boardlink
