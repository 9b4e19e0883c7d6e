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

enum class dump_replaced { done, failed, in_place };

// Replaces the regular file open as `existing` (described by `info`) at the
// resolved place with the bytes: a temporary beside it that takes its
// metadata, renamed over it. `in_place` when that cannot be done without
// changing the file's owner or attributes, or the directory takes no new
// entry; nothing has changed then.
dump_replaced dump_replace(const boardlink::path_place& place, int existing,
                           const struct stat& info, const uint8_t* data, std::size_t size,
                           reg_error_text& error, const char* path);

// Makes the resolved free name hold the bytes, all at once.
bool dump_create(const boardlink::path_place& place, const uint8_t* data, std::size_t size,
                 reg_error_text& error, const char* path);
