// SPDX-License-Identifier: MIT
// What is done with a resolved place: how its directory is shared, and
// opening its entry only if it is still the one resolved.
#include "path_walk.hpp"

#include <array>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace boardlink {

bool path_in_shared_directory(const path_place& place) {
    const mode_t mode = place.directory_info.st_mode;
    return (mode & S_ISVTX) != 0 && (mode & S_IWOTH) != 0;
}

bool path_in_writable_directory(const path_place& place) {
    return (place.directory_info.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

bool path_owned_by_another_user(const path_place& place) {
    if (!place.exists || !path_in_shared_directory(place) ||
        (!S_ISREG(place.info.st_mode) && !S_ISFIFO(place.info.st_mode))) {
        return false;
    }
    return place.info.st_uid != geteuid() && place.info.st_uid != place.directory_info.st_uid;
}

// The type too: a file removed and a fifo made in its place can get the
// freed inode's number.
bool path_same_file(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino &&
           (a.st_mode & S_IFMT) == (b.st_mode & S_IFMT);
}

namespace {

// The entry held by an O_PATH descriptor, opened with `flags` through
// /proc/self/fd: the same inode, whatever the name holds now. Without /proc
// (a bare chroot) the name is walked again and must still be that inode.
int reopen_entry(const path_place& place, int flags) {
    std::array<char, 32> self{};
    snprintf(self.data(), self.size(), "/proc/self/fd/%d", place.entry);
    const int fd = open(self.data(), flags | O_NOCTTY | O_CLOEXEC);
    if (fd >= 0 || errno != ENOENT || place.path == nullptr) {
        return fd;
    }
    path_holder walked;
    if (path_resolve(place.path, walked.place) != path_status::resolved || !walked.place.exists) {
        errno = ESTALE;
        return -1;
    }
    if (!path_same_file(walked.place.info, place.info)) {
        errno = ESTALE;
        return -1;
    }
    return path_open(walked.place, flags);
}

} // namespace

int path_open(const path_place& place, int flags, mode_t mode) {
    if (place.directory < 0 && place.entry >= 0) {
        return reopen_entry(place, flags & ~(O_CREAT | O_EXCL | O_TRUNC | O_NOFOLLOW));
    }
    flags |= O_NOFOLLOW | O_NOCTTY | O_CLOEXEC;
    if (place.exists) {
        flags &= ~(O_CREAT | O_EXCL | O_TRUNC);
    } else if ((flags & O_CREAT) != 0) {
        flags |= O_EXCL;
    } else {
        errno = ENOENT;
        return -1;
    }
    const int fd = openat(place.directory, place.name.data(), flags, mode);
    if (fd < 0 && place.exists && errno == ELOOP && !S_ISLNK(place.info.st_mode)) {
        errno = ESTALE; // a symlink put where the entry was
    }
    if (fd < 0 || !place.exists) {
        return fd;
    }
    struct stat opened {};
    if (fstat(fd, &opened) != 0 || !path_same_file(opened, place.info)) {
        close(fd);
        errno = ESTALE;
        return -1;
    }
    return fd;
}

bool path_still(const path_place& place, const struct stat& info) {
    struct stat now {};
    if (place.directory < 0) {
        return place.path != nullptr && lstat(place.path, &now) == 0 && path_same_file(now, info);
    }
    return fstatat(place.directory, place.name.data(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
           path_same_file(now, info);
}

} // namespace boardlink
