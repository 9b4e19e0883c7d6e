// SPDX-License-Identifier: MIT
#include "bench_support.hpp"

#include "child_process.hpp"
#include "write_all.hpp"

#include "frame.hpp"
#include <array>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>

using namespace boardlink;

namespace {

// Gives the benchmarks their child processes and a bare line to talk over. start_sim reads the
// terminal's name from the child's output, open_floor_line opens that name, and ping_pong
// exchanges bytes on the descriptor. run_measured stands apart and runs a program to its end.
bool write_whole(int fd, const std::vector<uint8_t>& data) {
    return write_all(fd, data.data(), data.size(), write_room_unbounded, nullptr) == 0;
}

} // namespace

sim_child start_sim(const char* binary) {
    std::array<int, 2> out{};
    if (pipe(out.data()) != 0) {
        return {};
    }
    sim_child child;
    child.pid = spawn_process({binary}, {-1, out[1], STDERR_FILENO});
    // While the parent held this end open, the pipe would never report end of file, even after the
    // child had exited.
    close(out[1]);
    child.tty = read_line(out[0], std::chrono::seconds(5));
    close(out[0]);
    return child;
}

void stop_child(pid_t pid) {
    stop_process(pid);
}

int open_floor_line(const std::string& tty) {
    const int fd = open(tty.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios line{};
    if (fd < 0 || tcgetattr(fd, &line) != 0) {
        return -1;
    }
    cfmakeraw(&line);
    // A read blocks until the first byte; the timer starts only then, so silence never ends it.
    line.c_cc[VMIN] = 1;
    line.c_cc[VTIME] = 1;
    if (tcsetattr(fd, TCSANOW, &line) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

bool ping_pong(int fd, const std::vector<uint8_t>& data, std::size_t count) {
    std::array<uint8_t, 4096> buffer{};
    if (!write_whole(fd, data)) {
        return false;
    }
    while (count > 0) {
        // Capped at what is still due, so bytes past the answer stay unread.
        const ssize_t n = read(fd, buffer.data(), std::min(count, buffer.size()));
        if (n <= 0) {
            return false;
        }
        count -= static_cast<std::size_t>(n);
    }
    return true;
}

long run_measured(const std::vector<std::string>& argv) {
    const pid_t pid = spawn_process(argv, {});
    rusage usage{};
    if (pid < 0 || wait_process(pid, std::chrono::milliseconds::max(), nullptr, &usage) < 0) {
        return -1;
    }
    return usage.ru_maxrss;
}
