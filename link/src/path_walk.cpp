// SPDX-License-Identifier: MIT
#include "path_walk.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace boardlink {

namespace {

// As the kernel's own bound on the links one lookup follows.
constexpr int LINKS_MAX = 40;

// What is left of the path to walk.
struct path_rest {
    std::array<char, PATH_MAX> text{};
    std::size_t at = 0;
};

int open_root(bool absolute) {
    return open(absolute ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
}

// Copies the next component into `name`; false at the end. `last` tells
// whether nothing, not even a slash, follows it.
bool next_component(path_rest& rest, std::array<char, NAME_MAX + 1>& name, bool& last) {
    while (rest.text[rest.at] == '/') {
        ++rest.at;
    }
    const char* start = &rest.text[rest.at];
    const std::size_t length = std::strcspn(start, "/");
    if (length == 0) {
        return false;
    }
    if (length > NAME_MAX) {
        errno = ENAMETOOLONG;
        return false;
    }
    std::memcpy(name.data(), start, length);
    name[length] = '\0';
    rest.at += length;
    last = rest.text[rest.at] == '\0';
    return true;
}

bool may_follow(const struct stat& directory, const struct stat& link) {
    const bool shared = (directory.st_mode & S_ISVTX) != 0 && (directory.st_mode & S_IWOTH) != 0;
    return !shared || link.st_uid == geteuid() || link.st_uid == directory.st_uid;
}

// Puts the link's text in front of what is left; an absolute one starts
// again at the root. False with errno set.
bool splice_link(int& directory, int link_parent, const char* link_name, path_rest& rest) {
    std::array<char, PATH_MAX> target{};
    const ssize_t size = readlinkat(link_parent, link_name, target.data(), target.size() - 1);
    if (size <= 0) {
        if (size == 0) {
            errno = ENOENT;
        }
        return false;
    }
    // What follows the link keeps its own leading slash, if any.
    const char* after = &rest.text[rest.at];
    const auto length = static_cast<std::size_t>(size);
    if (length + std::strlen(after) >= rest.text.size()) {
        errno = ENAMETOOLONG;
        return false;
    }
    std::array<char, PATH_MAX> joined{};
    std::memcpy(joined.data(), target.data(), length);
    std::memcpy(&joined[length], after, std::strlen(after) + 1);
    rest.text = joined;
    rest.at = 0;
    if (target[0] == '/') {
        const int root = open_root(true);
        if (root < 0) {
            return false;
        }
        close(directory);
        directory = root;
    }
    return true;
}

// One symlink met on the way: checked against the rule, then spliced in.
path_status follow(int& directory, int link_parent, const char* link_name, const struct stat& link,
                   int& links, path_rest& rest) {
    struct stat parent {};
    if (++links > LINKS_MAX) {
        errno = ELOOP;
        return path_status::failed;
    }
    if (fstat(directory, &parent) != 0) {
        return path_status::failed;
    }
    if (!may_follow(parent, link)) {
        return path_status::refused_link;
    }
    return splice_link(directory, link_parent, link_name, rest) ? path_status::resolved
                                                                : path_status::failed;
}

// How a step of the walk ended: on to the next component, or done.
enum class path_step { next, done };

// The last component: the entry (or a free name), unless it is a symlink
// to follow. `status` is the walk's result when done.
path_step take_last_component(path_rest& rest, path_place& place, path_last take_last, int& links,
                              path_status& status) {
    struct stat info {};
    if (fstatat(place.directory, place.name.data(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        place.exists = false;
        status = errno == ENOENT && fstat(place.directory, &place.directory_info) == 0
                     ? path_status::resolved
                     : path_status::failed;
        return path_step::done;
    }
    if (!S_ISLNK(info.st_mode) || take_last == path_last::as_itself) {
        place.exists = true;
        place.info = info;
        status = fstat(place.directory, &place.directory_info) == 0 ? path_status::resolved
                                                                    : path_status::failed;
        return path_step::done;
    }
    status = follow(place.directory, place.directory, place.name.data(), info, links, rest);
    return status == path_status::resolved ? path_step::next : path_step::done;
}

// A component on the way: a directory to enter, or a symlink to follow.
path_step take_inner_component(path_rest& rest, path_place& place, int& links,
                               path_status& status) {
    struct stat info {};
    const int entry = openat(place.directory, place.name.data(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    status = path_status::failed;
    if (entry < 0) {
        return path_step::done;
    }
    if (fstat(entry, &info) != 0 || (!S_ISLNK(info.st_mode) && !S_ISDIR(info.st_mode))) {
        const int error = S_ISLNK(info.st_mode) || S_ISDIR(info.st_mode) ? errno : ENOTDIR;
        close(entry);
        errno = error;
        return path_step::done;
    }
    if (S_ISDIR(info.st_mode)) {
        close(place.directory);
        place.directory = entry;
        return path_step::next;
    }
    // The link itself, held: its text is read from it, not by name again.
    status = follow(place.directory, entry, "", info, links, rest);
    close(entry);
    return status == path_status::resolved ? path_step::next : path_step::done;
}

path_status walk(path_rest& rest, path_place& place, path_last take_last) {
    int links = 0;
    for (;;) {
        bool last = false;
        errno = 0;
        if (!next_component(rest, place.name, last)) {
            if (errno != 0) {
                return path_status::failed;
            }
            // A trailing slash: the entry is the directory reached.
            std::memcpy(place.name.data(), ".", 2);
            place.exists = fstat(place.directory, &place.info) == 0;
            place.directory_info = place.info;
            return place.exists ? path_status::resolved : path_status::failed;
        }
        path_status status = path_status::failed;
        const path_step step = last ? take_last_component(rest, place, take_last, links, status)
                                    : take_inner_component(rest, place, links, status);
        if (step == path_step::done) {
            return status;
        }
    }
}

} // namespace

path_status path_resolve(const char* path, path_place& place, path_last last) {
    path_release(place);
    place = path_place{};
    if (path == nullptr || path[0] == '\0') {
        errno = ENOENT;
        return path_status::failed;
    }
    path_rest rest;
    if (std::strlen(path) >= rest.text.size()) {
        errno = ENAMETOOLONG;
        return path_status::failed;
    }
    std::memcpy(rest.text.data(), path, std::strlen(path) + 1);
    place.directory = open_root(path[0] == '/');
    if (place.directory < 0) {
        return path_status::failed;
    }
    const path_status status = walk(rest, place, last);
    if (status != path_status::resolved) {
        const int error = errno;
        path_release(place);
        errno = error;
    }
    return status;
}

void path_release(path_place& place) {
    if (place.directory >= 0) {
        close(place.directory);
        place.directory = -1;
    }
}

bool path_in_shared_directory(const path_place& place) {
    const mode_t mode = place.directory_info.st_mode;
    return (mode & S_ISVTX) != 0 && (mode & S_IWOTH) != 0;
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
