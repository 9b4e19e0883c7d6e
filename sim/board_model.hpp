// SPDX-License-Identifier: MIT
// What the emulated board does with each command it receives.
//
// Besides the settings block it holds a register file and a burst memory in
// which a block written at an address can be read back from that address. It
// checks the letters of every burst (a single chunk, or a first chunk, middle
// chunks and a last one, all at one address) and answers a chunk that breaks
// the sequence, or any other command that comes inside a burst, with an error
// status without carrying it out; that also ends the open burst. A first
// chunk always opens a new burst.
//
// A real board may instead refuse a first chunk inside a burst; the emulator
// takes it as the host's fresh start, because a host that gave a burst up has
// no way to tell the board, and refusing would fail every command after it.
#pragma once

#include "wire.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

constexpr uint8_t SIM_STATUS_OK = LINK_STATUS_DONE;
constexpr uint8_t SIM_STATUS_ERROR = 0;
constexpr std::size_t SIM_BURST_MAX = LINK_BURST_MAX;

enum class sim_burst_kind { none, write, read };

struct sim_burst {
    sim_burst_kind kind = sim_burst_kind::none;
    uint8_t address = 0;
    std::size_t offset = 0; // bytes moved so far
};

struct sim_board {
    // datavalid, antenna, LED select, LED function: what the flash holds.
    std::array<uint8_t, 4> settings{};
    bool settings_written = false; // a write since the last save
    std::array<uint8_t, 256> registers{};
    std::map<uint8_t, std::vector<uint8_t>> memory; // burst blocks by start address
    sim_burst burst;
    std::vector<std::string> violations; // burst sequence errors, oldest first
    // Bursts cut short by the first chunk of a new one: a host that gave a
    // burst up (after a fault, a time limit) leaves one behind. Not an error.
    std::vector<std::string> abandoned;
};

// Carries out one decoded command frame and fills `answer` with the reply:
// the command's own letter, a status and the answer payload. Returns the
// number of payload bytes the answer carries.
std::size_t sim_execute(sim_board& board, const uint8_t* frame, std::size_t length,
                        answer_record& answer);

// Forgets the open burst: the host gives a burst up when a chunk's answer fails.
void sim_abandon_burst(sim_board& board);
