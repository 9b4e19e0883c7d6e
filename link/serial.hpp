// SPDX-License-Identifier: MIT
// The serial implementation behind the link_ interface.
#pragma once

#include "clock.hpp"
#include "frame.hpp"
#include "handle.hpp"

#include <array>
#include <cstdint>
#include <cstdio>
#include <pthread.h>
#include <sys/stat.h>
#include <termios.h>

namespace boardlink {

// Held across every exchange and every whole burst: a plain POSIX mutex, so
// that the tools need no C++ runtime.
extern pthread_mutex_t link_mutex;

// Holds link_mutex for its lifetime.
class serial_mutex_guard {
  public:
    serial_mutex_guard() { pthread_mutex_lock(&link_mutex); }
    ~serial_mutex_guard() { pthread_mutex_unlock(&link_mutex); }
    serial_mutex_guard(const serial_mutex_guard&) = delete;
    serial_mutex_guard& operator=(const serial_mutex_guard&) = delete;
};

int serial_open(link_handle* out, const char* path);
int serial_close(link_handle handle);
// 1 when `fd` is the line of `handle` or the link's wake-up pipe, else 0.
int serial_holds_file(link_handle handle, int fd);
// Closes the line's descriptor, dropping output the board has not taken and
// bounding the wait for what cannot be dropped (unsent_output.cpp).
int serial_close_line(int fd);
int serial_send(const command_record& command, int fd);
int serial_receive(answer_record* answer, int fd);

// Raw 8N1 at `speed` (a termios B constant), VMIN 0 and VTIME 5 s. Clears
// every input flag that changes or drops bytes and hardware flow control,
// whatever another program left set.
int serial_set_attributes(int fd, speed_t speed);
// VMIN `min_bytes` and VTIME 0.1 s.
int serial_set_blocking(int fd, cc_t min_bytes);

// `fd`, or a duplicate of it at 3 or above when it is a standard stream's
// number (the original is closed); -1 with errno set when it cannot move.
int serial_above_standard_streams(int fd);

// The process-wide defaults that link_set_* set. The time limit of each
// exchange and of the wait for the device lock, in milliseconds; 0 waits
// without limit. -1 for a negative value.
int serial_set_timeout(int milliseconds);
// Whether the transfers take a status other than 1 as a failure.
void serial_set_status_check(int enabled);
// Where the device lock's "waiting" notice goes (null: nowhere).
void serial_set_notice(FILE* stream);
// The rules one exchange or burst runs under: taken once, at its start,
// from the defaults above, and passed down to every wait it makes.
struct serial_rules {
    int timeout_ms = 0;        // from the first byte sent to the answer's last; 0: none
    bool status_check = false; // a status other than 1 fails a transfer
    FILE* notice = nullptr;    // where a long wait for the device lock is said
};
serial_rules serial_rules_now();

// Whether open and close keep their lines to themselves.
void serial_set_quiet(int enabled);
bool serial_quiet();

// How long the line must stay quiet after a failed exchange, and the most
// that this wait may take on a chatty line.
constexpr int SERIAL_QUIET_MS = 30;
constexpr int SERIAL_QUIET_WAIT_MAX_MS = 300;
// How long a failed exchange waits for the answer it is still owed.
constexpr int SERIAL_SETTLE_MAX_MS = 500;
// How long a close waits for output the board has not taken (see
// serial_close_line) before it leaves the rest to the driver.
constexpr int SERIAL_CLOSE_WAIT_MS = 200;
// How many such closes may go on in the background at once.
constexpr int SERIAL_CLOSES_PENDING_MAX = 4;
// How long the device lock is waited for before the notice names its holder.
constexpr int SERIAL_LOCK_NOTICE_MS = 1000;

// How a wait ended.
enum class serial_ready { ready, timed_out, abandoned, closed, failed };

// Waits until `fd` is ready for `events` (or hung up), `limit` passes, or,
// when `abandonable`, link_abandon is called. `failed` leaves errno set.
serial_ready serial_wait(int fd, short events, const serial_limit& limit, bool abandonable);

// How a read of the line ended: bytes, or why none came. A read of 0, or
// EIO, is the device hanging up; `failed` leaves errno set.
enum class serial_got { bytes, timed_out, abandoned, hung_up, not_open, failed };

// The line's one read loop, for the receive and for the waits after a
// failure: waits within `limit` (and, when `abandonable`, for link_abandon)
// until data comes, then reads what came into `chunk` (`size` bytes), trying
// again after EINTR and EAGAIN. `count` holds the bytes read.
serial_got serial_read_some(int fd, const serial_limit& limit, bool abandonable, uint8_t* chunk,
                            std::size_t size, std::size_t& count);

// The way out of the waits for signal handlers. serial_prepare_abandon makes
// the wake-up pipe once (link_open calls it); -1 when it cannot.
int serial_prepare_abandon();
void serial_abandon();
// Whether `info` is the wake-up pipe's.
bool serial_is_wake_pipe(const struct stat& info);
void serial_resume();
bool serial_abandoned();

// After a failed exchange, under the locks: when `answer_owed`, waits up to
// SERIAL_SETTLE_MAX_MS for the frame the decoder is collecting and drops it,
// then drops what comes until the line is quiet. False when the owed answer
// did not come within the bound.
bool serial_settle(int fd, bool answer_owed);

using serial_holder_text = std::array<char, 96>;

// The exclusive advisory lock on the open device, so that cooperating
// processes never interleave their exchanges. Taken after link_mutex and
// released before it; waits at most the rules' time limit.
class serial_device_lock {
  public:
    serial_device_lock(int fd, const serial_rules& rules);
    ~serial_device_lock();
    serial_device_lock(const serial_device_lock&) = delete;
    serial_device_lock& operator=(const serial_device_lock&) = delete;
    // False when the exchange may not go on: the lock did not come in time,
    // or the wait was abandoned (the reason is set).
    bool may_go_ahead() const { return go_ahead_; }

  private:
    int fd_;
    bool go_ahead_ = false;
    bool locked_ = false;
};

// Both locks of an exchange or a whole burst, taken in their order (the
// process's, then the device's) and released in the reverse.
class serial_link_guard {
  public:
    serial_link_guard(const link_cell& link, const serial_rules& rules) : device_(link.fd, rules) {}
    // False when the exchange may not go on (see serial_device_lock).
    bool may_go_ahead() const { return device_.may_go_ahead(); }

  private:
    serial_mutex_guard mutex_;
    serial_device_lock device_;
};

// Sends `command` and receives its answer on the link within the rules'
// time limit, without taking the locks: the caller holds both. First drops
// whatever the line and the decoder hold; after a failure, settles the line
// before returning. -1 when the send fails or the answer is bad.
int serial_exchange(link_cell& link, const serial_rules& rules, const command_record& command,
                    answer_record* answer);

} // namespace boardlink
