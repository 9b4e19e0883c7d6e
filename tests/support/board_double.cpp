// SPDX-License-Identifier: MIT
#include "board_double.hpp"
#include "frame.hpp"

#include <array>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <unistd.h>

using namespace boardlink;

// Plays the board's end of a pseudo-terminal pair, while the code under test opens the other end
// by its path. Bytes read from the master run through the decoder into a queue of whole frames,
// handed out one command at a time; answers are framed and written in a single call. Decoder and
// queue outlive each call, so a frame split over two reads, or several arriving in one, are kept
// for later.
std::vector<uint8_t> board_double_frame(const std::vector<uint8_t>& body) {
    std::vector<uint8_t> frame{0xC0};
    for (const uint8_t byte : body) {
        if (byte == 0xC0) {
            // Body 01 C0 DB leaves as C0 01 DB DC DB DD C0, so on the wire 0xC0 only marks a
            // frame's edge.
            frame.insert(frame.end(), {0xDB, 0xDC});
        } else if (byte == 0xDB) {
            frame.insert(frame.end(), {0xDB, 0xDD});
        } else {
            frame.push_back(byte);
        }
    }
    frame.push_back(0xC0);
    return frame;
}

board_double::board_double() {
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    // On failure master_ keeps its -1, which makes opened() false and leaves the destructor
    // nothing to close.
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        if (master >= 0) {
            close(master);
        }
        return;
    }
    master_ = master;
    path_ = ptsname(master);
}

board_double::~board_double() {
    if (master_ >= 0) {
        close(master_);
    }
}

bool board_double::quiet_for(int ms) const {
    pollfd entry{master_, POLLIN, 0};
    return poll(&entry, 1, ms) == 0;
}

std::vector<uint8_t> board_double::next_command(std::chrono::milliseconds limit) {
    // One deadline covers the whole wait: a partial frame does not start the limit anew.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (pending_.empty()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd entry{master_, POLLIN, 0};
        if (left.count() <= 0 || poll(&entry, 1, static_cast<int>(left.count())) <= 0) {
            return {};
        }
        std::array<uint8_t, 4096> chunk{};
        const ssize_t got = read(master_, chunk.data(), chunk.size());
        if (got <= 0) {
            return {};
        }
        for (ssize_t i = 0; i < got; ++i) {
            if (decoder_.feed(chunk[static_cast<std::size_t>(i)])) {
                pending_.push_back(decoder_.frame());
            }
        }
    }
    std::vector<uint8_t> command = pending_.front();
    pending_.erase(pending_.begin());
    return command;
}

bool board_double::send_answer(const std::vector<uint8_t>& body) const {
    const std::vector<uint8_t> frame = board_double_frame(body);
    return write(master_, frame.data(), frame.size()) == static_cast<ssize_t>(frame.size());
}

bool board_double::answer(const std::vector<uint8_t>& command) const {
    if (command.empty()) {
        return false;
    }
    const bool read_chunk =
        std::string("pstu").find(static_cast<char>(command[0])) != std::string::npos &&
        command.size() >= 6;
    // Bytes 4 and 5 hold the length, high byte first: 02 00 asks for 512 bytes. The size check
    // above guards both indexes.
    const std::size_t count = read_chunk          ? command[4] * 256U + command[5]
                              : command[0] == 'r' ? 1
                              : command[0] == '1' ? 4
                                                  : 0;
    std::vector<uint8_t> body{command[0], static_cast<uint8_t>(count >> 8U),
                              static_cast<uint8_t>(count & 0xFFU), 1};
    body.resize(4 + count, 0x11);
    return send_answer(body);
}
