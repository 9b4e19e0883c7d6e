// SPDX-License-Identifier: MIT
// The serial implementation behind the link_ interface.
#pragma once

#include "frame.hpp"
#include "handle.hpp"

#include <cstdint>
#include <pthread.h>
#include <termios.h>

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

// Nanoseconds on the monotonic clock.
int64_t serial_now_ns();

int serial_open(link_handle* out, const char* path);
int serial_close(link_handle handle);
int serial_send(const command_record& command, int fd);
int serial_receive(answer_record* answer, int fd);

// Raw 8N1 at `speed` (a termios B constant), VMIN 0 and VTIME 5 s.
int serial_set_attributes(int fd, speed_t speed);
// VMIN `min_bytes` and VTIME 0.1 s: a read blocks for its first byte, then
// returns at the requested count or after a 0.1 s pause.
int serial_set_blocking(int fd, cc_t min_bytes);

// The process-wide time limit of each wait for an answer and for the device
// lock, in milliseconds; 0 waits without limit. -1 for a negative value.
int serial_set_timeout(int milliseconds);
int serial_timeout();

// Whether the transfers take a status other than 1 as a failure.
void serial_set_status_check(int enabled);
bool serial_status_check();

// How long the line must stay quiet after a failed exchange before the next
// command goes, and the most that this wait may take on a chatty line.
constexpr int SERIAL_QUIET_MS = 30;
constexpr int SERIAL_QUIET_WAIT_MAX_MS = 300;

// The exclusive advisory lock on the open device, so that cooperating
// processes never interleave their exchanges. Taken after link_mutex and
// released before it; waits at most the time limit.
class serial_device_lock {
  public:
    explicit serial_device_lock(int fd);
    ~serial_device_lock();
    serial_device_lock(const serial_device_lock&) = delete;
    serial_device_lock& operator=(const serial_device_lock&) = delete;
    // False when the lock did not come in time (the reason is set).
    bool taken() const { return taken_; }

  private:
    int fd_;
    bool taken_ = false;
    bool locked_ = false;
};

// Sends `command` and receives its answer on the link, without taking the
// locks: the caller holds both. First drops whatever the line and the decoder
// hold, after waiting for the line to fall quiet when the exchange before
// failed. -1 when the send fails (no wait) or the answer is bad.
int serial_exchange(link_cell& link, const command_record& command, answer_record* answer);
