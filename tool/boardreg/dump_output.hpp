// SPDX-License-Identifier: MIT
// Where `boardreg dump -o FILE` puts the bytes, without ever losing a file,
// whoever else shares the directory.
//
// The name is resolved once, before the board is asked, as path_walk.hpp
// resolves names (another user's symlink in a sticky, world-writable
// directory is not followed, at any component); from then on the directory
// is held by descriptor and every step acts through it. Nothing is created
// or opened for writing before the whole dump has arrived: it is held in
// memory. Then a regular file (or a name not yet taken) gets a temporary
// beside it, unnamed where the file system allows, flushed to disk and
// renamed over it with the file's owner, group, permission bits (never
// setuid or setgid), ACLs and extended attributes; the target is untouched
// until then, and the rename happens only if the name is still the file
// that was checked. A file with other hard links, in a directory that takes
// no new entry, or whose owner or attributes cannot be carried over is
// written in place instead, once the space for the new bytes is reserved,
// so that a full disk leaves it as it was. A name for a descriptor
// (/dev/stdout, /dev/fd/N) is written on that descriptor if the caller had
// it open; a fifo or a device in place, within the time limit; the board's
// own line never. An existing file is written only when the caller may open
// it for writing, and in a shared directory only when the caller or the
// directory's owner owns it. Nothing the tool did not create is removed.
#pragma once

#include "path_walk.hpp"
#include "reg_error_text.hpp"

#include <boardlink/link.hpp>

#include <cstddef>
#include <cstdint>

enum class dump_kind {
    descriptor, // a descriptor the caller holds, named by /dev/fd/N or the like
    file,       // a name, resolved: replaced, written in place, or created
};

struct dump_target {
    const char* path = nullptr;
    dump_kind kind = dump_kind::file;
    int descriptor = -1;         // dump_kind::descriptor
    boardlink::path_holder held; // dump_kind::file: the directory, held, and the name in it
};

// Resolves `path` and decides whether it may be written, creating and
// opening nothing for writing. False with a one-line message in `error`.
bool dump_prepare(const char* path, dump_target& target, reg_error_text& error);

// Puts the bytes in place, each wait bounded by `timeout_ms` (0: none). A
// target that turns out to be one of `link`'s own descriptors (null: none)
// is refused. False with a message; a replaced file is then as it was and
// no temporary is left.
bool dump_deliver(const dump_target& target, const uint8_t* data, std::size_t size, int timeout_ms,
                  link_handle link, reg_error_text& error);
