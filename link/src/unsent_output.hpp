// SPDX-License-Identifier: MIT
// Closing a line whose output the board never took.
#pragma once

namespace boardlink {

// How long a close waits for output the board has not taken before it
// leaves the rest to the driver.
constexpr int CLOSE_WAIT_MS = 200;
// How many such closes may go on in the background at once.
constexpr int CLOSES_PENDING_MAX = 4;

// Closes the line's descriptor, bounding the wait for output that cannot be
// dropped as above.
int close_line(int fd);

} // namespace boardlink
