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

constexpr std::size_t BOARD_LIST_MAX = 64;

// Fills `entries` with the ttyACM and ttyUSB devices that `sys_root`
// (normally /sys) knows, each with the attributes of the USB device behind
// it and its name under `dev_root`/serial/by-id (normally /dev), ordered by
// path. Returns how many were found, at most BOARD_LIST_MAX.
std::size_t board_list(const char* dev_root, const char* sys_root,
                       std::array<board_entry, BOARD_LIST_MAX>& entries);
