// SPDX-License-Identifier: MIT
// Replacing a file, or making a new one, through a temporary beside it: the
// name changes only once all the new bytes are on disk, so a crash, a full
// disk or a kill leaves the old file or the new one, never a mix.
//
// The temporary is unnamed (O_TMPFILE) where the file system allows, so
// that a killed run leaves nothing behind, and named (.NAME.XXXXXX)
// otherwise; it takes the replaced file's owner, group, permission bits
// (never setuid or setgid), ACLs and extended attributes, is flushed with
// fsync, and is renamed over the name only if the name is still the file
// that was checked. A new name is taken with link, which never replaces
// what appeared there meanwhile. Nothing else in the directory is touched.
#pragma once

#include "path_walk.hpp"

#include <cstddef>
#include <cstdint>
#include <sys/stat.h>

namespace boardlink {

enum class path_replaced {
    done,
    failed,   // errno set; the name is as it was
    in_place, // the file's owner or attributes cannot be carried, or the
              // directory takes no new entry: nothing changed
    changed,  // the name no longer names the file checked (or a new name was taken)
};

// Replaces the regular file open as `existing` (described by `info`) at
// the resolved `place` with the bytes.
path_replaced path_replace(const path_place& place, int existing, const struct stat& info,
                           const uint8_t* data, std::size_t size);

// Makes the resolved free name at `place` hold the bytes, as a file of
// `mode` less the umask.
path_replaced path_create(const path_place& place, const uint8_t* data, std::size_t size,
                          mode_t mode);

// Told when a temporary comes (its directory and name; "" while unnamed)
// and goes (-1, null), so that a program's stop-signal handler can remove
// a named one. Null: nobody.
using path_temporary_watch = void (*)(int directory, const char* name);
void path_watch_temporaries(path_temporary_watch watch);

// Told just before the new bytes take the name (the rename, or the link of
// a new file), with true, and after that step failed, with false: from the
// true on, the file may already be replaced, so a program holds off what
// would end it between there and saying it is done. Null: nobody.
using path_commit_watch = void (*)(bool committing);
void path_watch_commits(path_commit_watch watch);

} // namespace boardlink
