// SPDX-License-Identifier: MIT
// A serial line played by a pipe or a socket pair, and the records the
// tests of the send, the receive and the settling write and read on it.
#pragma once

#include <boardlink/link.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace line_pair {

using bytes = std::vector<uint8_t>;

struct fd_pair {
    int ends[2] = {-1, -1};
    explicit fd_pair(bool socket = false) {
        const int made = socket ? socketpair(AF_UNIX, SOCK_STREAM, 0, ends) : pipe(ends);
        EXPECT_EQ(made, 0);
    }
    ~fd_pair() {
        close_end(0);
        close_end(1);
    }
    fd_pair(const fd_pair&) = delete;
    fd_pair& operator=(const fd_pair&) = delete;
    void close_end(int i) {
        if (ends[i] >= 0) {
            close(ends[i]);
            ends[i] = -1;
        }
    }
};

inline void write_bytes(int fd, const bytes& data) {
    ASSERT_EQ(write(fd, data.data(), data.size()), static_cast<ssize_t>(data.size()));
}

// Everything readable on `fd` within a short while.
inline bytes drain(int fd, int wait_ms = 50) {
    bytes got;
    pollfd entry{fd, POLLIN, 0};
    while (poll(&entry, 1, wait_ms) > 0 && (entry.revents & POLLIN) != 0) {
        std::array<uint8_t, 4096> chunk{};
        const ssize_t n = read(fd, chunk.data(), chunk.size());
        if (n <= 0) {
            break;
        }
        got.insert(got.end(), chunk.begin(), chunk.begin() + n);
    }
    return got;
}

inline answer_record sentinel_answer() {
    answer_record answer{};
    std::memset(&answer, 0xEE, sizeof(answer));
    return answer;
}

inline bytes header_of(const answer_record& answer) {
    return {answer.id, answer.len_msb, answer.len_lsb, answer.status};
}

inline command_record command_of(uint8_t id, unsigned length, uint8_t address = 0) {
    command_record command{};
    command.id = id;
    command.len_msb = static_cast<uint8_t>(length >> 8U);
    command.len_lsb = static_cast<uint8_t>(length & 0xFFU);
    command.address = address;
    return command;
}

} // namespace line_pair
