// SPDX-License-Identifier: MIT
// The decoder's state beyond the names of the wire format: private to the
// library (and its tests and fuzzers).
#pragma once

#include "frame.hpp"

#include <cstdint>

namespace boardlink {

extern int32_t rx_frame_length; // length of the frame last completed
extern uint8_t rx_overflow;     // the frame being collected outgrew rx_buffer

} // namespace boardlink
