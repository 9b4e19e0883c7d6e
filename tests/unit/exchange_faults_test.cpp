// SPDX-License-Identifier: MIT
// The send and the receive at the system-call boundary: every read and write
// passes through the wrappers of call_faults, which cap them, interrupt
// them once or fail them for good.
#include "board_double.hpp"
#include "call_faults.hpp"
#include <boardlink/link.hpp>

#include "frame.hpp"
#include <algorithm>
#include <array>
#include <chrono>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace boardlink;

namespace {

using bytes = std::vector<uint8_t>;

struct line_pipe {
    std::array<int, 2> ends{-1, -1};
    line_pipe() { EXPECT_EQ(pipe(ends.data()), 0); }
    ~line_pipe() {
        call_faults::read_fault.disarm();
        call_faults::write_fault.disarm();
        close_writer();
        close(ends[0]);
    }
    line_pipe(const line_pipe&) = delete;
    line_pipe& operator=(const line_pipe&) = delete;
    void close_writer() {
        if (ends[1] >= 0) {
            close(ends[1]);
            ends[1] = -1;
        }
    }
};

// The frame the board must read for a burst chunk of 600 bytes 0, 1, ... 599,
// encoded by the board double rather than by the code under test.
bytes expected_frame(const command_record& command) {
    bytes body(4 + 600);
    body[0] = command.id;
    body[1] = command.len_msb;
    body[2] = command.len_lsb;
    body[3] = command.address;
    std::copy(std::begin(command.payload), std::begin(command.payload) + 600, body.begin() + 4);
    return board_double_frame(body);
}

command_record burst_chunk() {
    command_record command{};
    command.id = CMD_WRITE_BURST_SINGLE;
    command.len_msb = 0x02;
    command.len_lsb = 0x58;
    command.address = 0x20;
    for (std::size_t i = 0; i < 600; ++i) {
        command.payload[i] = static_cast<uint8_t>(i); // holds C0 and DB
    }
    return command;
}

bytes drain(int fd) {
    bytes got;
    std::array<uint8_t, 4096> chunk{};
    pollfd entry{fd, POLLIN, 0};
    while (poll(&entry, 1, 50) > 0) {
        const ssize_t n = read(fd, chunk.data(), chunk.size());
        if (n <= 0) {
            break;
        }
        got.insert(got.end(), chunk.begin(), chunk.begin() + n);
    }
    return got;
}

TEST(SendFaults, TheWholeFrameGoesOutThroughShortWritesSignalsAndAFullLine) {
    struct send_case {
        const char* name;
        std::size_t cap;
        int once_errno;
        int least_calls;
    };
    const command_record command = burst_chunk();
    const bytes frame = expected_frame(command);
    const std::vector<send_case> cases = {
        {"writes of at most 7 bytes", 7, 0, static_cast<int>((frame.size() + 6) / 7)},
        {"a signal", 0, EINTR, 2},
        {"the line full once", 0, EAGAIN, 2},
    };
    for (const auto& c : cases) {
        line_pipe line;
        call_faults::write_fault.arm(line.ends[1]);
        call_faults::write_fault.cap = c.cap;
        call_faults::write_fault.once_errno = c.once_errno;
        EXPECT_EQ(link_send(command, line.ends[1]), 0) << c.name;
        EXPECT_GE(call_faults::write_fault.calls, c.least_calls) << c.name;
        call_faults::write_fault.disarm();
        EXPECT_TRUE(drain(line.ends[0]) == frame) << c.name;
    }
}

TEST(SendFaults, AWriteThatFailsEndsTheSendAtOnce) {
    line_pipe line;
    call_faults::write_fault.arm(line.ends[1]);
    call_faults::write_fault.always_errno = EIO;
    EXPECT_EQ(link_send(burst_chunk(), line.ends[1]), -1);
    EXPECT_EQ(call_faults::write_fault.calls, 1);
    EXPECT_STREQ(link_last_error(), "a write failed: Input/output error");
}

TEST(ReceiveFaults, PersistentErrorsEndTheWaitAndPassingOnesAreWaitedOut) {
    const bytes answer{0xC0, 'r', 0x00, 0x01, 0x01, 0x5A, 0xC0};
    struct receive_case {
        const char* name;
        int once_errno;
        int always_errno;
        bool hang_up;      // the board end closes: end of file
        bool non_blocking; // the line returns EAGAIN until the answer comes
        int result;
        int most_calls;     // reads the receive may make
        const char* reason; // after a failure
    };
    const std::vector<receive_case> cases = {
        {"a signal", EINTR, 0, false, false, 0, 3, ""},
        {"a non-blocking line", 0, 0, false, true, 0, 4, ""},
        {"the device hung up (EIO)", 0, EIO, false, false, -1, 1, "the device hung up"},
        {"a bad descriptor", 0, EBADF, false, false, -1, 1, "a read failed: Bad file descriptor"},
        {"end of file", 0, 0, true, false, -1, 1, "the device hung up"},
    };
    for (const auto& c : cases) {
        line_pipe line;
        if (c.non_blocking) {
            fcntl(line.ends[0], F_SETFL, O_NONBLOCK);
        }
        call_faults::read_fault.arm(line.ends[0]);
        call_faults::read_fault.once_errno = c.once_errno;
        call_faults::read_fault.always_errno = c.always_errno;
        std::thread board([&] {
            if (c.hang_up) {
                line.close_writer();
                return;
            }
            // Late enough that a receive that spins on EAGAIN would be seen.
            std::this_thread::sleep_for(std::chrono::milliseconds(c.non_blocking ? 100 : 0));
            EXPECT_EQ(write(line.ends[1], answer.data(), answer.size()),
                      static_cast<ssize_t>(answer.size()));
        });
        slip_reset();
        answer_record got{};
        EXPECT_EQ(link_receive(&got, line.ends[0]), c.result) << c.name;
        board.join();
        EXPECT_LE(call_faults::read_fault.calls, c.most_calls) << c.name;
        if (c.result == 0) {
            EXPECT_EQ(got.payload[0], 0x5A) << c.name;
        } else {
            EXPECT_STREQ(link_last_error(), c.reason) << c.name;
        }
    }
}

} // namespace
