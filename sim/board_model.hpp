// What the emulated board does with each command it receives.
#pragma once

#include "frame.hpp"

#include <array>
#include <cstddef>
#include <cstdint>

constexpr uint8_t SIM_STATUS_OK = 1;
constexpr uint8_t SIM_STATUS_ERROR = 0;

struct sim_board {
    // datavalid, antenna, LED select, LED function: what the flash holds.
    std::array<uint8_t, 4> settings;
    bool settings_written; // a write since start, to be persisted
};

// Carries out one decoded command frame and fills `answer` with the reply:
// the command's own letter, a status and the answer payload. Returns the
// number of payload bytes the answer carries.
std::size_t sim_execute(sim_board& board, const uint8_t* frame, std::size_t length,
                        answer_record& answer);
