// SPDX-License-Identifier: MIT
// What `boardreg load` sends: a regular file, read whole; or a fifo, a pipe
// or standard input ("-", /dev/stdin, /dev/fd/N), read until it ends, each
// wait for data within the time limit. A device, a directory or a socket is
// refused, and a name is resolved as every name the tools open.
#pragma once

#include "reg_error_text.hpp"

#include <cstddef>
#include <cstdint>

// Reads the source into `data` (`capacity` bytes; one more than the largest
// burst, so that a longer source is told). False with a message in `error`.
bool load_read(const char* path, int timeout_ms, uint8_t* data, std::size_t capacity,
               std::size_t& size, reg_error_text& error);
