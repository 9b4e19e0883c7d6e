// SPDX-License-Identifier: MIT
// The register and burst transfers behind the link_ interface.
#pragma once

#include "frame.hpp"
#include "handle.hpp"

#include <cstdint>

namespace boardlink {

int serial_write_register(link_handle handle, uint8_t address, uint8_t value);
int serial_read_register(link_handle handle, uint8_t address, uint8_t* value);
int serial_write_burst(link_handle handle, uint8_t address, const uint8_t* data, uint16_t size);
int serial_read_burst(link_handle handle, uint8_t address, uint8_t* data, uint16_t size);

} // namespace boardlink
