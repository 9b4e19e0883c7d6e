// SPDX-License-Identifier: MIT
// Opening a path by name when other users may have laid it out.
//
// A path is resolved once, one component at a time from a directory
// descriptor (openat with O_PATH | O_NOFOLLOW), at most 40 links deep. The
// tools trust root and the caller (effective uid); any other user may lead
// them only to that user's own files:
//  - in a directory owned by such a user, an entry the walk steps to must
//    be that user's, or root's or the caller's when it is a directory or a
//    file with a single link (a hard link always has two or more);
//  - a symlink owned by such a user is followed only to an inode of that
//    same user: the file it finally names or, for a name not yet taken, the
//    directory that would hold it; the components of its target are judged
//    as they are walked;
//  - in a sticky, world-writable directory a symlink is followed only when
//    the caller or the directory's owner owns it, as the kernel's
//    protected-symlinks rule does, whether or not the system turns it on.
// The overflow uid (an owner a user namespace cannot map) is nobody's.
// What comes out is the directory that holds the final entry, held by
// descriptor, and the entry's name in it; every later step acts through
// that descriptor and checks that the entry is still the one resolved.
#pragma once

#include <array>
#include <climits>
#include <sys/stat.h>

namespace boardlink {

// The entry a path names, in the directory that holds it.
struct path_place {
    int directory = -1;                  // O_PATH descriptor of the holding directory
    int entry = -1;                      // or, from path_resolve_quick, of the entry itself
    const char* path = nullptr;          // the name as given, while the place is held
    std::array<char, NAME_MAX + 1> name; // the entry's name in it (a symlink only as_itself)
    bool exists = false;                 // false: the name is free to be created
    // False when the entry sits in another user's directory without being
    // theirs (path_last::replaced): it may be replaced by rename, never
    // written in place or read.
    bool vouched = true;
    struct stat info {};           // the entry, when it exists (lstat)
    struct stat directory_info {}; // the holding directory
};

enum class path_status {
    resolved,      // `place` filled (the entry may not exist yet)
    refused_link,  // another user's symlink in a sticky, world-writable directory
    refused_lead,  // another user's symlink to what is not theirs
    refused_entry, // what is not another user's, in that user's directory
    failed,        // errno set (ENOENT for a missing directory on the way, ELOOP, ...)
};

// How the last component is taken.
enum class path_last {
    follow,    // a symlink there is followed, by the rules, as on the way
    as_itself, // a symlink there is the entry (to be replaced or removed)
    replaced,  // followed; the entry will only be replaced, so it is not judged
};

// Resolves `path` into `place`; the caller releases it with path_release.
path_status path_resolve(const char* path, path_place& place, path_last last = path_last::follow);

// The same, in one step where nothing is to be judged: a name with no
// symlink on the way (openat2 with RESOLVE_NO_SYMLINKS and
// RESOLVE_NO_MAGICLINKS) whose every directory on the way is root's or the
// caller's and writable by no one else (one fstatat each: "/" and "/dev"
// for /dev/ttyACM0), and whose entry exists, is not a directory and is
// root's or the caller's, as /dev/ttyACM0. The place
// then holds the entry itself (O_PATH) and no directory, and path_open
// opens it through that descriptor; it serves to open an entry, not to
// replace or create one. Anything else (ELOOP for a symlink, ENOSYS where
// the kernel or qemu-user lacks openat2, EPERM under a seccomp filter) is
// resolved by the walk.
path_status path_resolve_quick(const char* path, path_place& place);

// The same, a relative `path` taken from the directory open as `start`
// (the text of a link found there, say).
path_status path_resolve_from(int start, const char* path, path_place& place,
                              path_last last = path_last::follow);

// Root and the caller (effective uid): the owners the rules trust.
bool path_owner_trusted(uid_t uid);

// Closes the place's descriptors; harmless on a place never resolved.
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

// Users other than the holding directory's owner may write it (its group or
// other write bit, sticky or not): a file there is replaced, never written
// in place, and one with other names is never read.
bool path_in_writable_directory(const path_place& place);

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

// Same device, inode and file type.
bool path_same_file(const struct stat& a, const struct stat& b);

} // namespace boardlink
