// SPDX-License-Identifier: MIT
// The register and burst transfers behind the link_ interface.
#pragma once

#include "settings.hpp"
#include "wire.hpp"

#include "frame.hpp"
#include "handle.hpp"

#include <cstdint>

namespace boardlink {

int serial_write_register(link_handle handle, uint8_t address, uint8_t value);
int serial_read_register(link_handle handle, uint8_t address, uint8_t* value);
int serial_write_burst(link_handle handle, uint8_t address, const uint8_t* data, uint16_t size);
int serial_read_burst(link_handle handle, uint8_t address, uint8_t* data, uint16_t size);

// Whether `answer` has the length `command` implies (see link_options'
// padded_answers); a command of another letter is taken with any. 0, or -1
// after refusing it and settling the line.
int transfer_check_length(link_cell& link, const exchange_rules& rules,
                          const command_record& command, const answer_record& answer);

} // namespace boardlink
