// SPDX-License-Identifier: MIT
// The device lock that cooperating programs take around every exchange, and
// both locks of an exchange in their order.
#pragma once

#include "failure.hpp"
#include "handle.hpp"
#include "handle_turn.hpp"
#include "settings.hpp"

#include <array>

namespace boardlink {

// How long the device lock is waited for before the notice names its holder.
constexpr int LOCK_NOTICE_MS = 1000;

using lock_holder_text = std::array<char, 96>;

// The exclusive advisory lock on the open device, so that cooperating
// processes, and two handles of one device in one process, never
// interleave their exchanges. Taken after the handle's turn and released
// before it; waits at most the rules' time limit. Not taken when `held`:
// the link already holds it for a run of exchanges.
class device_lock {
  public:
    device_lock(int fd, const exchange_rules& rules, bool held = false);
    ~device_lock();
    device_lock(const device_lock&) = delete;
    device_lock& operator=(const device_lock&) = delete;
    // False when the exchange may not go on: the lock did not come in time,
    // or the wait was abandoned (the reason is set).
    bool may_go_ahead() const { return go_ahead_; }
    // Leaves the lock taken when this goes: the link holds it from now on.
    void keep();

  private:
    int fd_;
    bool go_ahead_ = false;
    bool locked_ = false;
};

// Takes the handle's turn and the device lock for the exchanges to come,
// within the time limit, and keeps both until device_lock_release (or the
// close): the calling thread owns the handle meanwhile. -1 when either did
// not come (the reason is set). Holding it already is no fault.
int device_lock_hold(link_cell& link);
// -1 when another thread holds the link.
int device_lock_release(link_cell& link);

// Both locks of an exchange or a whole burst, taken in their order (the
// handle's turn, then the device's lock) and released in the reverse.
class exchange_guard {
  public:
    // An exchange or burst of a link that is not held is a run of its own.
    exchange_guard(link_cell& link, const exchange_rules& rules)
        : failures_(rules.trace), turn_(link, rules),
          device_(link.fd, rules, !turn_.taken() || link.held != 0) {
        if (turn_.taken() && link.held == 0) {
            link.in_run = 0;
        }
    }
    // False when the exchange may not go on (see turn_guard, device_lock).
    bool may_go_ahead() const { return turn_.taken() && device_.may_go_ahead(); }

  private:
    failure_trace_scope failures_; // traced where this handle's exchanges are
    turn_guard turn_;
    device_lock device_;
};

} // namespace boardlink
