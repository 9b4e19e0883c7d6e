// SPDX-License-Identifier: MIT
// Where `boardreg dump -o FILE` puts the bytes, without ever losing a file.
//
// A regular file (or a symlink to one, or a name not yet taken) gets a
// temporary file beside it, renamed over it only once the whole dump is
// written; the target is untouched until then. A name for a descriptor
// (/dev/stdout, /dev/fd/N) is written on that descriptor, and anything else
// that is not a regular file (a fifo, a device) is opened only once the dump
// has arrived, and written in place. Nothing the tool did not create is ever
// removed.
#pragma once

#include "reg_args.hpp"

#include <array>
#include <climits>
#include <cstddef>
#include <cstdint>

using dump_path = std::array<char, PATH_MAX>;

struct dump_target {
    const char* path = nullptr;
    int descriptor = -1;    // a descriptor the path names, written directly
    bool in_place = false;  // not a regular file: opened after the transfer
    dump_path final_path{}; // a regular target: where the rename goes
    dump_path temporary{};  // and the file written first ("" when none)
    int temporary_fd = -1;
};

// Decides how to write `path` and, for a regular target, creates the
// temporary file. A terminating signal from now on removes it. False with a
// one-line message in `error`.
bool dump_prepare(const char* path, dump_target& target, reg_error_text& error);

// Writes the bytes and puts them in place. False with a message; the target
// is then as it was (a regular one) and the temporary is gone.
bool dump_commit(dump_target& target, const uint8_t* data, std::size_t size, reg_error_text& error);

// Removes the temporary, when there is one: the dump failed.
void dump_abandon(dump_target& target);
