// SPDX-License-Identifier: MIT
// Text from outside the tools (names the caller gives, process names, USB
// strings, names in /dev), made safe for a terminal: C0 controls, DEL,
// backslash and C1 controls (a lone byte 0x80-0x9f, or one encoded as
// UTF-8) become \ooo, as ps and ls show them, so that no escape sequence
// reaches the reader's terminal or splits a line that scripts parse. Other
// UTF-8 passes as it is.
#pragma once

#include <array>
#include <climits>
#include <cstddef>

namespace boardlink {

// Copies `text` into `out` (`size` bytes, at least 1), escaped and always
// terminated; what does not fit is cut at a whole character's escape.
void printable_copy(const char* text, char* out, std::size_t size);

// A name made printable, for one message.
class printable_name {
  public:
    explicit printable_name(const char* text) {
        printable_copy(text != nullptr ? text : "", text_.data(), text_.size());
    }
    const char* c_str() const { return text_.data(); }

  private:
    std::array<char, std::size_t{4} * PATH_MAX + 1> text_{};
};

} // namespace boardlink
