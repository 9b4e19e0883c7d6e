// SPDX-License-Identifier: MIT
// The register and burst transfers behind the link_ interface, and the
// letters that tell the board where a chunk sits in its burst.
#pragma once

#include "frame.hpp"
#include "handle.hpp"

#include <cstdint>

// A burst's chunk letters: one chunk alone, or a first, middles and a last.
struct burst_letters {
    uint8_t single;
    uint8_t first;
    uint8_t middle;
    uint8_t last;
};

constexpr burst_letters WRITE_BURST_LETTERS{CMD_WRITE_BURST_SINGLE, CMD_WRITE_BURST_FIRST,
                                            CMD_WRITE_BURST_MIDDLE, CMD_WRITE_BURST_LAST};
constexpr burst_letters READ_BURST_LETTERS{CMD_READ_BURST_SINGLE, CMD_READ_BURST_FIRST,
                                           CMD_READ_BURST_MIDDLE, CMD_READ_BURST_LAST};

int serial_write_register(link_handle handle, uint8_t address, uint8_t value);
int serial_read_register(link_handle handle, uint8_t address, uint8_t* value);
int serial_write_burst(link_handle handle, uint8_t address, const uint8_t* data, uint16_t size);
int serial_read_burst(link_handle handle, uint8_t address, uint8_t* data, uint16_t size);
