// SPDX-License-Identifier: MIT
// What deciding where a dump goes and delivering it share: the messages, and
// the ways a resolved file is written.
#pragma once

#include "clock.hpp"
#include "dump_output.hpp"

#include <sys/stat.h>

// "ERROR: cannot WHAT 'PATH': REASON"; false.
bool dump_fail(reg_error_text& error, const char* what, const char* path, int number);

// "ERROR: cannot write 'PATH': WHY"; false.
bool dump_refuse(reg_error_text& error, const char* path, const char* why);

// Why a name that changed under the tool is not written.
constexpr const char* DUMP_CHANGED = "it changed while the dump was being written";

// Writes all bytes on a descriptor that may take them slowly, waiting at
// most until `limit`; false with errno set (ETIMEDOUT at the limit).
bool dump_write_within(int fd, const uint8_t* data, std::size_t size,
                       const boardlink::clock_limit& limit);
