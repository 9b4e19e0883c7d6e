// SPDX-License-Identifier: MIT
// The board's line settings: raw 115200 8N1, whatever another program left.
#pragma once

#include <termios.h>

namespace boardlink {

// The line as serial_set_attributes and then serial_set_blocking(fd, 1)
// leave it, in one TCSETS: the settings between the two calls never carry a
// byte (nothing is sent or read before the open returns), so only the end
// state is seen on the line. `settings` are the line's, as read at the
// open: every flag that matters is set here whoever changed the rest.
int line_configure(int fd, const termios& settings);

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
