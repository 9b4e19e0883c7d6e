// SPDX-License-Identifier: MIT
#include "printable_text.hpp"

#include <cstdio>

namespace boardlink {

namespace {

// Walks the text once, taking at each position a whole UTF-8 sequence, a plain byte or a byte to
// escape, and stops at the first piece that does not fit.
bool continuation(unsigned char byte) {
    return (byte & 0xc0) == 0x80;
}

// The length of the valid UTF-8 sequence of two or more bytes at `text`,
// or 0: no overlong forms, no surrogates, nothing above U+10FFFF.
std::size_t utf8_sequence(const unsigned char* text) {
    const unsigned char lead = text[0];
    if (lead >= 0xc2 && lead <= 0xdf) {
        // The terminator is no continuation byte, so a sequence cut short by the end of the text
        // fails here before anything past it is read.
        return continuation(text[1]) ? 2 : 0;
    }
    if (lead >= 0xe0 && lead <= 0xef) {
        // After 0xe0 a lower second byte would be overlong; after 0xed a higher one would be a
        // surrogate (ED A0 80 is U+D800).
        const unsigned char low = lead == 0xe0 ? 0xa0 : 0x80;
        const unsigned char high = lead == 0xed ? 0x9f : 0xbf;
        return text[1] >= low && text[1] <= high && continuation(text[2]) ? 3 : 0;
    }
    if (lead >= 0xf0 && lead <= 0xf4) {
        const unsigned char low = lead == 0xf0 ? 0x90 : 0x80;
        const unsigned char high = lead == 0xf4 ? 0x8f : 0xbf;
        return text[1] >= low && text[1] <= high && continuation(text[2]) && continuation(text[3])
                   ? 4
                   : 0;
    }
    return 0;
}

} // namespace

void printable_copy(const char* text, char* out, std::size_t size) {
    const auto* at = reinterpret_cast<const unsigned char*>(text);
    std::size_t used = 0;
    while (*at != '\0') {
        std::size_t length = utf8_sequence(at);
        // U+0080 to U+009F: the C1 controls, as UTF-8.
        const bool c1_in_utf8 = length == 2 && at[0] == 0xc2 && at[1] <= 0x9f;
        const bool plain =
            length == 0 && *at >= 0x20 && *at != 0x7f && *at != '\\' && (*at < 0x80 || *at > 0x9f);
        // A C1 pair is escaped byte by byte: C2 85 becomes \302, then the lone 85 becomes \205.
        if (length == 0 || c1_in_utf8) {
            length = 1;
        }
        const bool escaped = !plain && (length == 1);
        const std::size_t needed = escaped ? 4 : length;
        // Keeps one byte for the terminator: a four-character escape needs five bytes free.
        if (used + needed >= size) {
            break;
        }
        if (escaped) {
            snprintf(out + used, 5, "\\%03o", *at);
        } else {
            for (std::size_t i = 0; i < length; ++i) {
                out[used + i] = static_cast<char>(at[i]);
            }
        }
        used += needed;
        at += length;
    }
    out[used] = '\0';
}

} // namespace boardlink
