// SPDX-License-Identifier: MIT
// The one-step resolve, for a name where nothing is to be judged.
#include "path_walk.hpp"

#include <array>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/openat2.h>
#endif

namespace boardlink {

namespace {

// A directory that only root or the caller can have laid out: theirs, and
// writable by no one else.
bool trusted_directory(const char* path) {
    struct stat info {};
    return fstatat(AT_FDCWD, path, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode) &&
           path_owner_trusted(info.st_uid) && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// Whether every directory the name passes through (from "/" or ".") is
// trusted: then the walk finds nothing to judge on the way, and only the
// last entry is left to look at. A symlink on the way fails here too.
bool way_is_trusted(const char* path) {
    std::array<char, PATH_MAX> prefix{};
    const std::size_t length = std::strlen(path);
    if (length >= prefix.size() || !trusted_directory(path[0] == '/' ? "/" : ".")) {
        return false;
    }
    for (std::size_t at = 1; at < length; ++at) {
        if (path[at] == '/' && path[at - 1] != '/') {
            std::memcpy(prefix.data(), path, at);
            prefix[at] = '\0';
            if (!trusted_directory(prefix.data())) {
                return false;
            }
        }
    }
    return true;
}

} // namespace

path_status path_resolve_quick(const char* path, path_place& place) {
#if defined(SYS_openat2) && defined(RESOLVE_NO_SYMLINKS)
    path_release(place);
    place = path_place{};
    if (path == nullptr || !way_is_trusted(path)) {
        return path_resolve(path, place);
    }
    open_how how{};
    how.flags = O_PATH | O_NOFOLLOW | O_CLOEXEC;
    how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    const auto entry = static_cast<int>(syscall(SYS_openat2, AT_FDCWD, path, &how, sizeof(how)));
    if (entry >= 0) {
        struct stat info {};
        // O_PATH | O_NOFOLLOW hands back a symlink at the end as itself: walked instead.
        // A second name needs no look: in a directory no one else may
        // write, only root or the caller can have made it.
        if (fstat(entry, &info) == 0 && !S_ISDIR(info.st_mode) && !S_ISLNK(info.st_mode) &&
            path_owner_trusted(info.st_uid)) {
            place.entry = entry;
            place.path = path;
            place.exists = true;
            place.info = info;
            return path_status::resolved;
        }
        close(entry);
    }
#endif
    return path_resolve(path, place);
}

} // namespace boardlink
