// SPDX-License-Identifier: MIT
#include "printable_text.hpp"

#include <cstdio>

namespace boardlink {

// Copies byte by byte, each as itself or as a four-character octal escape; bytes from 0x80 up pass
// unchanged.
void printable_copy(const char* text, char* out, std::size_t size) {
    std::size_t used = 0;
    for (; *text != '\0'; ++text) {
        const auto byte = static_cast<unsigned char>(*text);
        const bool plain = byte >= 0x20 && byte != 0x7f && byte != '\\';
        const std::size_t needed = plain ? 1 : 4;
        // The >= keeps a byte for the terminator: with size 5 one escape fits, with size 4 none.
        if (used + needed >= size) {
            break;
        }
        if (plain) {
            out[used] = static_cast<char>(byte);
        } else {
            snprintf(out + used, 5, "\\%03o", byte);
        }
        used += needed;
    }
    out[used] = '\0';
}

} // namespace boardlink
