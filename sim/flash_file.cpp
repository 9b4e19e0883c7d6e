// SPDX-License-Identifier: MIT
#include "flash_file.hpp"

#include "path_walk.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

using namespace boardlink;

namespace {

// Resolves the flash file's name; false with `why`. A link the rule allows
// is followed, so the file it names is the one written.
bool resolve_flash(const char* path, path_place& place, std::string& why) {
    switch (path_resolve(path, place)) {
    case path_status::refused_link:
        why = PATH_REFUSED_LINK;
        errno = EPERM;
        return false;
    case path_status::failed:
        why = strerror(errno);
        return false;
    case path_status::resolved:
        break;
    }
    if (place.exists && !S_ISREG(place.info.st_mode)) {
        why = "not a regular file";
        errno = EINVAL;
        return false;
    }
    if (path_owned_by_another_user(place)) {
        why = "another user's file in a shared directory is not written";
        errno = EPERM;
        return false;
    }
    return true;
}

// A new file beside the flash file; its descriptor, or -1 with errno set.
int open_beside(const path_place& place, std::array<char, NAME_MAX + 1>& name) {
    for (unsigned tries = 0; tries < 100; ++tries) {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        snprintf(name.data(), name.size(), ".%.200s.%06lx", place.name.data(),
                 (static_cast<unsigned long>(now.tv_nsec) ^ (getpid() * 31UL) ^ tries) & 0xffffff);
        const int fd = openat(place.directory, name.data(),
                              O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0 || errno != EEXIST) {
            return fd;
        }
    }
    return -1;
}

} // namespace

bool sim_load_flash(const char* path, sim_settings& settings, std::string& why) {
    path_holder held;
    if (!resolve_flash(path, held.place, why)) {
        // A missing directory is told by the check for writing.
        return errno == ENOENT;
    }
    if (!held.place.exists) {
        return true; // a new flash keeps the given settings
    }
    const int fd = path_open(held.place, O_RDONLY);
    if (fd < 0) {
        why = strerror(errno);
        return false;
    }
    std::array<uint8_t, 5> bytes{};
    const ssize_t got = read(fd, bytes.data(), bytes.size());
    close(fd);
    if (got != static_cast<ssize_t>(settings.size())) {
        why = "not a 4-byte settings block";
        return false;
    }
    std::memcpy(settings.data(), bytes.data(), settings.size());
    return true;
}

bool sim_flash_writable(const char* path, std::string& why) {
    path_holder held;
    if (!resolve_flash(path, held.place, why)) {
        return false;
    }
    if (faccessat(held.place.directory, ".", W_OK | X_OK, AT_EACCESS) != 0) {
        why = strerror(errno);
        return false;
    }
    return true;
}

bool sim_save_flash(const char* path, const sim_settings& settings) {
    path_holder held;
    std::string why;
    if (!resolve_flash(path, held.place, why)) {
        errno = EPERM;
        return false;
    }
    const path_place& place = held.place;
    std::array<char, NAME_MAX + 1> name{};
    const int fd = open_beside(place, name);
    if (fd < 0) {
        return false;
    }
    if (place.exists) {
        (void)fchmod(fd, place.info.st_mode & 0777);
    }
    const bool written =
        write(fd, settings.data(), settings.size()) == static_cast<ssize_t>(settings.size());
    const bool closed = close(fd) == 0;
    if (written && closed &&
        renameat(place.directory, name.data(), place.directory, place.name.data()) == 0) {
        return true;
    }
    const int error = errno;
    unlinkat(place.directory, name.data(), 0);
    errno = error;
    return false;
}
