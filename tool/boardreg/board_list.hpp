// SPDX-License-Identifier: MIT
// The serial devices that may be boards, found without opening any of them:
// opening a terminal raises DTR, which resets many boards.
#pragma once

#include <array>
#include <climits>
#include <cstddef>

using board_text = std::array<char, 128>;

struct board_entry {
    std::array<char, PATH_MAX> path{};  // the device, as -d takes it
    std::array<char, PATH_MAX> by_id{}; // its name under serial/by-id, or ""
    board_text vendor_id{};             // USB ids as sysfs gives them (four hex digits)
    board_text product_id{};
    board_text manufacturer{};
    board_text product{};
    board_text serial{};
};

// Called once per device, in the listing's order.
using board_visit = void (*)(const board_entry& entry, void* context);

// Visits every ttyACM and ttyUSB device that `sys_root` (normally /sys)
// knows, each with the attributes of the USB device behind it and its name
// under `dev_root`/serial/by-id (normally /dev), ordered by name (ttyACM2
// before ttyACM10), however many there are. Returns how many it visited.
std::size_t board_list(const char* dev_root, const char* sys_root, board_visit visit,
                       void* context);

// Prints `entry` on the stream `context` (a FILE*) as one line of
// `boardreg list`: device, vendor:product, by-id name, serial, manufacturer,
// product, tab-separated; "-" for an empty field, every field escaped, since
// USB strings and device names come from the device and may hold anything.
void board_print_row(const board_entry& entry, void* context);
