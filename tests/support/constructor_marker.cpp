// SPDX-License-Identifier: MIT
// A library that says it was loaded: its constructor creates the file
// that $CONSTRUCTOR_MARKER names, so a test sees a load that must not be.
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace {

__attribute__((constructor)) void mark_loaded() {
    const char* marker = std::getenv("CONSTRUCTOR_MARKER");
    if (marker != nullptr) {
        const int fd = open(marker, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        if (fd >= 0) {
            close(fd);
        }
    }
}

} // namespace
