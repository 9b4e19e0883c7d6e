// SPDX-License-Identifier: MIT
// Closing a line whose output the board never took.
#pragma once

namespace boardlink {

// How long a close waits for output the board has not taken before it
// leaves the rest to the driver.
constexpr int SERIAL_CLOSE_WAIT_MS = 200;
// How many such closes may go on in the background at once.
constexpr int SERIAL_CLOSES_PENDING_MAX = 4;

// Closes the line's descriptor, bounding the wait for output that cannot be
// dropped as above.
int serial_close_line(int fd);

} // namespace boardlink
