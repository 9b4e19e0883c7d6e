// The serial implementation behind the link_ interface.
#pragma once

#include "frame.hpp"
#include "handle.hpp"

#include <mutex>
#include <termios.h>

// Held across every exchange and every whole burst.
extern std::mutex link_mutex;

int serial_open(link_handle* out, const char* path);
int serial_close(link_handle handle);
int serial_send(const command_record& command, int fd);
int serial_receive(answer_record* answer, int fd);

// Raw 8N1 at `speed` (a termios B constant), VMIN 0 and VTIME 5 s.
int serial_set_attributes(int fd, speed_t speed);
// VMIN `min_bytes` and VTIME 0.1 s: a read blocks for its first byte, then
// returns at the requested count or after a 0.1 s pause.
int serial_set_blocking(int fd, cc_t min_bytes);

// Sends `command` and receives its answer on `fd`, without taking the lock:
// the caller holds it. -1 when the send fails (no wait) or the answer is bad.
int serial_exchange(int fd, const command_record& command, answer_record* answer);
