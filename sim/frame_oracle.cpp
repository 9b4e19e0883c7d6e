// SPDX-License-Identifier: MIT
#include "frame_oracle.hpp"

#include <cstring>

namespace {

// Decodes SLIP bytes into frames and judges answer bytes by the first frame they yield. The
// decoder keeps its state between bytes, so a frame may arrive in pieces; the judge feeds a fresh
// decoder and stops at the first closed frame.
constexpr uint8_t END = 0xC0;
constexpr uint8_t ESC = 0xDB;
constexpr uint8_t ESCAPED_END = 0xDC;
constexpr uint8_t ESCAPED_ESC = 0xDD;
constexpr std::size_t HOST_BUFFER = 4096;
constexpr std::size_t HEADER = 4;
constexpr std::size_t MOST_PAYLOAD = 1728;
constexpr const char* ANSWER_LETTERS = "01abcdefghijlmnopqrstuvwxyz";

} // namespace

bool sim_frame_decoder::feed(uint8_t byte) {
    if (escaped_) {
        escaped_ = false;
        const int value = byte == ESCAPED_END ? END : byte == ESCAPED_ESC ? ESC : -1;
        if (value >= 0) {
            collecting_.push_back(static_cast<uint8_t>(value));
        }
    } else if (byte == ESC) {
        escaped_ = true;
    } else if (byte == END) {
        const bool complete = !collecting_.empty() && !dropping_;
        if (complete) {
            frame_.swap(collecting_);
        }
        collecting_.clear();
        dropping_ = false;
        return complete;
    } else {
        collecting_.push_back(byte);
    }
    // 4096 bytes still fit; one more discards the frame up to its END. Clearing here also bounds
    // memory while the rest streams in.
    if (collecting_.size() > HOST_BUFFER) {
        dropping_ = true;
        collecting_.clear();
    }
    return false;
}

bool sim_host_rejects(const std::vector<uint8_t>& line, std::size_t needed) {
    sim_frame_decoder decoder;
    for (const uint8_t byte : line) {
        if (!decoder.feed(byte)) {
            continue;
        }
        const std::vector<uint8_t>& frame = decoder.frame();
        // strchr also finds the terminating zero, hence the separate test for it. The size test
        // guards the length bytes and the subtraction below.
        if (std::strchr(ANSWER_LETTERS, frame[0]) == nullptr || frame[0] == '\0' ||
            frame.size() < HEADER) {
            return true;
        }
        const std::size_t length = frame[1] * 256U + frame[2];
        return length > MOST_PAYLOAD || length > frame.size() - HEADER || length < needed;
    }
    return true;
}
