// SPDX-License-Identifier: MIT
// The serial port: opening, configuring and closing the board's line.
#pragma once

#include "settings.hpp"

#include "handle.hpp"
#include "line_settings.hpp"

namespace boardlink {

int serial_open(link_handle* out, const char* path);
// serial_open, keeping the device lock taken to configure the line when
// `hold` (as link_hold does after an open).
int port_open(link_handle* out, const char* path, bool hold);
// port_open with options of the handle's own (null: it follows the
// process-wide settings).
int port_open_with(link_handle* out, const char* path, bool hold, const link_options* own);
int serial_close(link_handle handle);
// 1 when `fd` is the line of `handle` or the link's wake-up pipe, else 0.
int serial_holds_file(link_handle handle, int fd);

} // namespace boardlink
