// SPDX-License-Identifier: MIT
// Where the link's own descriptors (the line, the wake-up pipe) may sit.
#pragma once

namespace boardlink {

// `fd`, or a duplicate of it at 3 or above when it is a standard stream's
// number (the original is closed): a program that closed its standard
// streams must not get the board as one. -1 with errno set when it cannot
// move.
int descriptor_above_standard_streams(int fd);

} // namespace boardlink
