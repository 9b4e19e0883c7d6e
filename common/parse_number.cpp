// SPDX-License-Identifier: MIT
#include "parse_number.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>

// Checks every character against the base's digits first, leaving strtoul only the conversion and
// the overflow test.
bool parse_number(const char* text, unsigned long max, unsigned long& value) {
    if (text == nullptr) {
        return false;
    }
    const bool hex = text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const char* digits = hex ? text + 2 : text;
    // strtoul alone would take signs, blanks and octal.
    const char* allowed = hex ? "0123456789abcdefABCDEF" : "0123456789";
    // A bare "0x" has no digits left and fails here.
    if (digits[0] == '\0' || std::strspn(digits, allowed) != std::strlen(digits)) {
        return false;
    }
    // strtoul never clears errno, so an old error would reject a good number.
    errno = 0;
    value = std::strtoul(digits, nullptr, hex ? 16 : 10);
    return errno == 0 && value <= max;
}
