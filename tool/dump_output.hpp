// SPDX-License-Identifier: MIT
// Where `boardreg dump -o FILE` puts the bytes, without ever losing a file.
//
// Nothing is created or opened for writing before the whole dump has
// arrived: it is held in memory. Then a regular file (or a name not yet
// taken) gets a temporary file beside it, flushed to disk and renamed over
// it, keeping the file's mode, owner and group where the process may set
// them; the target is untouched until then. A file with other hard links, or
// in a directory where no temporary can be made, is written in place
// instead, so that every name sees the new bytes. A name for a descriptor
// (/dev/stdout, /dev/fd/N) is written on that descriptor, a fifo or a device
// in place, within the time limit. A symlink is followed only as the kernel
// follows protected symlinks: in a sticky, world-writable directory, only a
// link owned by the caller or the directory's owner. Nothing the tool did not
// create is ever removed.
#pragma once

#include "reg_args.hpp"

#include <array>
#include <climits>
#include <cstddef>
#include <cstdint>

using dump_path = std::array<char, PATH_MAX>;

enum class dump_kind {
    descriptor, // a descriptor the path names, written directly
    replace,    // a regular file or a new name: a temporary renamed over it
    in_place,   // opened once the dump has arrived and written where it is
};

struct dump_target {
    const char* path = nullptr;
    dump_kind kind = dump_kind::replace;
    int descriptor = -1;    // dump_kind::descriptor
    dump_path final_path{}; // where the bytes go (the symlink's target resolved)
};

// Decides how to write `path`, creating and opening nothing. False with a
// one-line message in `error` when it cannot or may not be written.
bool dump_prepare(const char* path, dump_target& target, reg_error_text& error);

// Puts the bytes in place, each wait bounded by `timeout_ms` (0: none).
// False with a message; a replaced file is then as it was and no temporary
// is left.
bool dump_deliver(const dump_target& target, const uint8_t* data, std::size_t size,
                  unsigned timeout_ms, reg_error_text& error);
