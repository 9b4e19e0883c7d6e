// SPDX-License-Identifier: MIT
// boardreg list's rows, of the devices link_list_devices finds.
#pragma once

#include <boardlink/link.h>

// Prints `entry` on the stream `context` (a FILE*) as one line of
// `boardreg list`: device, vendor:product, by-id name, serial, manufacturer,
// product, tab-separated; "-" for an empty field, every field escaped, since
// USB strings and device names come from the device and may hold anything.
void board_print_row(const link_device* entry, void* context);
