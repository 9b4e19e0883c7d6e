// SPDX-License-Identifier: MIT
// The emulator's writes to the line: its answers, sent while the host reads.
#include "pty_line.hpp"

#include "signal_waits.hpp"
#include "write_all.hpp"

#include <cerrno>
#include <chrono>
#include <poll.h>

using namespace boardlink;

namespace {

// How long a host may leave the terminal full before its answer is dropped.
constexpr std::chrono::milliseconds SEND_STALL_LIMIT{3000};
constexpr int SEND_WAIT_SLICE_MS = 100;

// How far a send has come, and when it last moved.
struct send_progress {
    std::size_t written;
    std::chrono::steady_clock::time_point moved;
};

// Room on the line, in slices that let a stop in; a host that takes nothing
// for SEND_STALL_LIMIT is given up (a host that reads slowly is not).
bool wait_for_room(int fd, std::size_t written, void* context) {
    auto& progress = *static_cast<send_progress*>(context);
    const auto now = std::chrono::steady_clock::now();
    if (written != progress.written) {
        progress = {written, now};
    }
    if (sim_stop_requested() || now - progress.moved > SEND_STALL_LIMIT) {
        errno = ETIMEDOUT;
        return false;
    }
    (void)sim_wait(fd, POLLOUT, SEND_WAIT_SLICE_MS);
    return !sim_stop_requested();
}

} // namespace

bool sim_send(const sim_line& line, const uint8_t* data, std::size_t size) {
    send_progress progress{0, std::chrono::steady_clock::now()};
    return !sim_stop_requested() &&
           write_all(line.master, data, size, wait_for_room, &progress) == 0;
}
