// SPDX-License-Identifier: MIT
// The serial port: opening, configuring and closing the board's line.
#pragma once

#include "settings.hpp"

#include "handle.hpp"

#include <termios.h>

namespace boardlink {

int serial_open(link_handle* out, const char* path);
// serial_open, keeping the device lock taken to configure the line when
// `hold` (as link_hold does after an open).
int port_open(link_handle* out, const char* path, bool hold);
// port_open with options of the handle's own (null: it follows the
// process-wide settings).
int port_open_with(link_handle* out, const char* path, bool hold, const handle_options* own);
int serial_close(link_handle handle);
// 1 when `fd` is the line of `handle` or the link's wake-up pipe, else 0.
int serial_holds_file(link_handle handle, int fd);

// The serial layer's two line operations, as the link's design names them.
// The open configures the line in one step of its own (from the attributes
// it has already read, one TCSETS), so only the tests call these; they stay
// for programs of the serial layer that set a line up in two.
// Raw 8N1 at `speed` (a termios B constant), VMIN 0 and VTIME 5 s. Clears
// every input flag that changes or drops bytes and hardware flow control,
// whatever another program left set.
int serial_set_attributes(int fd, speed_t speed);
// VMIN `min_bytes` and VTIME 0.1 s.
int serial_set_blocking(int fd, cc_t min_bytes);

} // namespace boardlink
