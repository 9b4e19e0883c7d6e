// SPDX-License-Identifier: MIT
// Opening a path by name, safely in directories that other users share.
//
// A path is resolved once, one component at a time from a directory
// descriptor (openat with O_PATH | O_NOFOLLOW). A symlink is followed as the
// kernel's protected-symlinks rule allows, at every component and whether or
// not the system turns the rule on: in a sticky, world-writable directory
// only a link owned by the caller (effective uid) or by that directory's
// owner. What comes out is the directory that holds the final entry, held by
// descriptor, and the entry's name in it; every later step acts through that
// descriptor and checks that the entry is still the one resolved.
#pragma once

#include <array>
#include <climits>
#include <sys/stat.h>

namespace boardlink {

// The entry a path names, in the directory that holds it.
struct path_place {
    int directory = -1;                  // O_PATH descriptor of the holding directory
    std::array<char, NAME_MAX + 1> name; // the entry's name in it (a symlink only as_itself)
    bool exists = false;                 // false: the name is free to be created
    struct stat info {};                 // the entry, when it exists (lstat)
    struct stat directory_info {};       // the holding directory
};

// What the tools say of a refused link, whichever name it stood in.
constexpr const char* PATH_REFUSED_LINK =
    "a symlink that another user owns in a shared directory is not followed";

enum class path_status {
    resolved,     // `place` filled (the entry may not exist yet)
    refused_link, // a symlink the rule above does not follow
    failed,       // errno set (ENOENT for a missing directory on the way, ELOOP, ...)
};

// How the last component is taken.
enum class path_last {
    follow,    // a symlink there is followed, by the rule, as on the way
    as_itself, // a symlink there is the entry (to be replaced or removed)
};

// Resolves `path` into `place`; the caller releases it with path_release.
path_status path_resolve(const char* path, path_place& place, path_last last = path_last::follow);

// Closes the directory descriptor; harmless on a place never resolved.
void path_release(path_place& place);

// RAII holder, for every return path.
class path_holder {
  public:
    path_holder() = default;
    ~path_holder() { path_release(place); }
    path_holder(const path_holder&) = delete;
    path_holder& operator=(const path_holder&) = delete;
    path_place place;
};

// The holding directory is sticky and world-writable, as /tmp.
bool path_in_shared_directory(const path_place& place);

// The protected-regular and protected-fifos rule: an existing regular file or
// fifo in a shared directory that neither the caller nor the directory's
// owner owns belongs to another user, who may be waiting for root to write it.
bool path_owned_by_another_user(const path_place& place);

// Opens the resolved entry with `flags` (O_NOFOLLOW, O_NOCTTY and O_CLOEXEC
// are added). An existing entry must still be the one resolved (same device
// and inode), or the call fails with ESTALE; a new one is made with O_EXCL,
// so that nothing that appeared meanwhile is opened. -1 with errno set.
int path_open(const path_place& place, int flags, mode_t mode = 0666);

// The entry is still the file `info` describes (fstatat, not following).
bool path_still(const path_place& place, const struct stat& info);

// Same device and inode.
bool path_same_file(const struct stat& a, const struct stat& b);

} // namespace boardlink
