// SPDX-License-Identifier: MIT
// A board played by the test itself (or a benchmark's peer) on the board's
// end of a new pseudo-terminal: it reads the host's commands with the
// emulator's own decoder, not the link's, and answers when and how the test
// says, so that a test can hold an answer back or spoil it at will.
#pragma once

#include "frame_oracle.hpp"

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

class board_double {
  public:
    board_double();
    ~board_double();
    board_double(const board_double&) = delete;
    board_double& operator=(const board_double&) = delete;

    bool opened() const { return master_ >= 0; }
    // The host's end, for link_open.
    const std::string& path() const { return path_; }
    // The board's end, for a peer that moves raw bytes.
    int master() const { return master_; }

    // Whether nothing arrives within `ms`.
    bool quiet_for(int ms) const;
    // The next command frame, decoded; empty when none came within `limit`.
    std::vector<uint8_t> next_command(std::chrono::milliseconds limit = std::chrono::seconds(5));
    // Sends `body` (an answer record's bytes) as one frame.
    bool send_answer(const std::vector<uint8_t>& body) const;
    // Answers `command` as a good board would: its letter, status 1, and the
    // payload a read asks for (0x11 bytes).
    bool answer(const std::vector<uint8_t>& command) const;

  private:
    int master_ = -1;
    std::string path_;
    sim_frame_decoder decoder_;
    std::vector<std::vector<uint8_t>> pending_; // frames decoded, not yet taken
};

// The frame for `body`: END, the escaped bytes, END. Written apart from the
// link's encoder, which it checks.
std::vector<uint8_t> board_double_frame(const std::vector<uint8_t>& body);
