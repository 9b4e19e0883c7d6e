// SPDX-License-Identifier: MIT
// Text from outside the tools (process names, USB strings, names in /dev),
// made safe for a terminal: control characters, DEL and backslash become
// \ooo, as ps and ls show them, so that no escape sequence reaches the
// reader's terminal or splits a line that scripts parse.
#pragma once

#include <cstddef>

namespace boardlink {

// Copies `text` into `out` (`size` bytes, at least 1), escaped and always
// terminated; what does not fit is cut at a whole character's escape.
void printable_copy(const char* text, char* out, std::size_t size);

} // namespace boardlink
