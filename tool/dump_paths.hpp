// SPDX-License-Identifier: MIT
// The path helpers that deciding where a dump goes and delivering it share.
#pragma once

#include "dump_output.hpp"

// Writes the formatted path into `out`; false (errno ENAMETOOLONG) when it
// does not fit.
__attribute__((format(printf, 2, 3))) bool dump_format_path(dump_path& out, const char* format,
                                                            ...);

// The directory part of `path`, "." when it has none.
bool dump_directory_of(const char* path, dump_path& out);

// Fills `error` with "ERROR: cannot WHAT 'PATH': REASON"; false.
bool dump_fail(reg_error_text& error, const char* what, const char* path, int number);
