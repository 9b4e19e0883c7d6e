// SPDX-License-Identifier: MIT
// Preloaded into a tool by a test: every flock(LOCK_UN) is followed by a
// pause of BOARDSET_UNLOCK_PAUSE_MS, so that a moment a program lets the
// device lock go between two exchanges lasts long enough for another
// program to be seen taking it.
#include <cstdlib>
#include <dlfcn.h>
#include <sys/file.h>
#include <time.h>

extern "C" int flock(int fd, int operation) {
    using flock_call = int (*)(int, int);
    static const auto real_flock = reinterpret_cast<flock_call>(dlsym(RTLD_NEXT, "flock"));
    const int result = real_flock(fd, operation);
    const char* pause = std::getenv("BOARDSET_UNLOCK_PAUSE_MS");
    if ((operation & LOCK_UN) != 0 && pause != nullptr) {
        const long ms = std::strtol(pause, nullptr, 10);
        const timespec length{ms / 1000, (ms % 1000) * 1000000};
        nanosleep(&length, nullptr);
    }
    return result;
}
