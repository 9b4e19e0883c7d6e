// SPDX-License-Identifier: MIT
// The serial devices that may be boards, found without opening any of them:
// opening a terminal raises DTR, which resets many boards.
#pragma once

#include "boardlink/link.h"

#include <cstddef>

namespace boardlink {

// Visits every ttyACM and ttyUSB device that `sys_root` (normally /sys)
// knows, each with the attributes of the USB device behind it and its name
// under `dev_root`/serial/by-id (normally /dev), ordered by name (ttyACM2
// before ttyACM10), however many there are. Returns how many it visited.
std::size_t device_list(const char* dev_root, const char* sys_root, link_device_visit visit,
                        void* context);

} // namespace boardlink
