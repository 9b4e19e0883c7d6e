// SPDX-License-Identifier: MIT
// A program started with standard streams closed, as cron and daemons start
// them: what it finds after link_open. Usage: descriptor_probe TTY FIRST,
// closing FIRST up to 2; the exit status holds one bit per fault (0: none).
#include <boardlink/link.hpp>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// The faults, one bit each.
enum descriptor_fault {
    OPEN_FAILED = 1,
    ON_A_STANDARD_NUMBER = 2,  // the device or the wake-up pipe took 0, 1 or 2
    INHERITED_BY_PROGRAMS = 4, // a descriptor without close-on-exec
    WAKE_PIPE_BLOCKS = 8,      // a pipe end without O_NONBLOCK
    ABANDON_DOES_NOT_WAKE = 16,
    RESUME_DOES_NOT_CLEAR = 32,
};

// The descriptors open now.
std::vector<int> open_descriptors() {
    std::vector<int> found;
    DIR* open_fds = opendir("/proc/self/fd");
    while (const dirent* entry = open_fds != nullptr ? readdir(open_fds) : nullptr) {
        if (entry->d_name[0] != '.' && atoi(entry->d_name) != dirfd(open_fds)) {
            found.push_back(atoi(entry->d_name));
        }
    }
    if (open_fds != nullptr) {
        closedir(open_fds);
    }
    return found;
}

int descriptors_after_open(const std::string& tty, int first_closed) {
    alarm(10); // a wait that nothing ends kills the child, not the suite
    for (int fd = first_closed; fd <= STDERR_FILENO; ++fd) {
        close(fd);
    }
    const std::vector<int> before = open_descriptors();
    link_set_quiet(1);
    link_set_timeout(0);
    link_handle link = nullptr;
    if (link_open(&link, tty.c_str()) != 0) {
        return OPEN_FAILED;
    }
    int faults = 0;
    for (int fd = first_closed; fd <= STDERR_FILENO; ++fd) {
        faults |= fcntl(fd, F_GETFD) != -1 ? ON_A_STANDARD_NUMBER : 0;
    }
    // The link's own: the device and the two ends of the wake-up pipe.
    for (const int fd : open_descriptors()) {
        struct stat info {};
        if (std::find(before.begin(), before.end(), fd) != before.end() || fstat(fd, &info) != 0) {
            continue;
        }
        faults |= (fcntl(fd, F_GETFD) & FD_CLOEXEC) == 0 ? INHERITED_BY_PROGRAMS : 0;
        faults |=
            S_ISFIFO(info.st_mode) && (fcntl(fd, F_GETFL) & O_NONBLOCK) == 0 ? WAKE_PIPE_BLOCKS : 0;
    }
    // The silent board's wait ends when another thread abandons it...
    std::thread abandoner([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        link_abandon();
    });
    uint8_t value = 0;
    const bool ended =
        link_read_register(link, 1, &value) == -1 && link_last_failure() == LINK_FAILURE_ABANDONED;
    abandoner.join();
    faults |= ended ? 0 : ABANDON_DOES_NOT_WAKE;
    // ...and after link_resume the next exchange runs to its answer.
    link_resume();
    link_set_timeout(300);
    const bool runs =
        link_read_register(link, 1, &value) == -1 && link_last_failure() == LINK_FAILURE_TIMEOUT;
    faults |= runs ? 0 : RESUME_DOES_NOT_CLEAR;
    link_close(link);
    return faults;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        return 127;
    }
    return descriptors_after_open(argv[1], std::atoi(argv[2]));
}
