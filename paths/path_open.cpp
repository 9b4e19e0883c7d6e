// SPDX-License-Identifier: MIT
// What is done with a resolved place: how its directory is shared, and
// opening its entry only if it is still the one resolved.
#include "path_walk.hpp"

#include <cerrno>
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

bool path_same_file(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

int path_open(const path_place& place, int flags, mode_t mode) {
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
    return fstatat(place.directory, place.name.data(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
           path_same_file(now, info);
}

} // namespace boardlink
