// SPDX-License-Identifier: MIT
#include "named_descriptor.hpp"

#include "parse_number.hpp"

#include <climits>
#include <cstring>
#include <initializer_list>
#include <unistd.h>

// Matches the three stream names whole, then tries the numbered prefixes, so /dev/fd/7 gives 7. A
// rest that parse_number refuses ends in -1, and the INT_MAX bound keeps the cast in range.
// Whether the descriptor is open is not looked at.
int tool_named_descriptor(const char* path) {
    constexpr struct {
        const char* name;
        int fd;
    } STREAMS[] = {{"/dev/stdin", STDIN_FILENO},
                   {"/dev/stdout", STDOUT_FILENO},
                   {"/dev/stderr", STDERR_FILENO}};
    for (const auto& stream : STREAMS) {
        if (std::strcmp(path, stream.name) == 0) {
            return stream.fd;
        }
    }
    for (const char* prefix : {"/dev/fd/", "/proc/self/fd/"}) {
        const std::size_t length = std::strlen(prefix);
        unsigned long fd = 0;
        if (std::strncmp(path, prefix, length) == 0 && parse_number(path + length, INT_MAX, fd)) {
            return static_cast<int>(fd);
        }
    }
    return -1;
}
