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
// The owner a file system shows for an id it cannot map: it stands for
// anyone, so it is never "the same user".
constexpr uid_t OVERFLOW_UID = 65534;

// A symlink of another user's, followed: where its text ends in what is
// left of the path, and whose inode it must lead to.
struct pending_lead {
    std::size_t end = 0;
    uid_t owner = 0;
};

struct walk_state {
    std::array<char, PATH_MAX> text{}; // what is left of the path to walk
    std::size_t at = 0;
    int links = 0;
    struct stat here {}; // the directory the walk stands in
    std::array<pending_lead, LINKS_MAX> leads{};
    std::size_t lead_count = 0;
};

bool same_user(uid_t a, uid_t b) {
    return a == b && a != OVERFLOW_UID;
}

// In another user's directory, an entry is that user's, or root's or the
// caller's when it cannot be a second name of their file.
bool vouched(const struct stat& directory, const struct stat& entry) {
    return path_owner_trusted(directory.st_uid) || same_user(entry.st_uid, directory.st_uid) ||
           (path_owner_trusted(entry.st_uid) && (S_ISDIR(entry.st_mode) || entry.st_nlink == 1));
}

int open_root(bool absolute, int start = AT_FDCWD) {
    return openat(absolute ? AT_FDCWD : start, absolute ? "/" : ".",
                  O_PATH | O_DIRECTORY | O_CLOEXEC);
}

void skip_slashes(walk_state& walk) {
    while (walk.text[walk.at] == '/') {
        ++walk.at;
    }
}

// The leads whose text ends by `upto` land on `inode`: each must be its
// owner's. False when one is not.
bool land(walk_state& walk, std::size_t upto, const struct stat& inode) {
    std::size_t kept = 0;
    bool fine = true;
    for (std::size_t i = 0; i < walk.lead_count; ++i) {
        if (walk.leads[i].end <= upto) {
            fine = fine && same_user(inode.st_uid, walk.leads[i].owner);
        } else {
            walk.leads[kept++] = walk.leads[i];
        }
    }
    walk.lead_count = kept;
    return fine;
}

// Copies the next component into `name`; false at the end. `last` tells
// whether nothing, not even a slash, follows it.
bool next_component(walk_state& walk, std::array<char, NAME_MAX + 1>& name, bool& last) {
    skip_slashes(walk);
    const char* start = &walk.text[walk.at];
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
    walk.at += length;
    last = walk.text[walk.at] == '\0';
    return true;
}

bool may_follow(const struct stat& directory, const struct stat& link) {
    const bool shared = (directory.st_mode & S_ISVTX) != 0 && (directory.st_mode & S_IWOTH) != 0;
    return !shared || link.st_uid == geteuid() || link.st_uid == directory.st_uid;
}

// Puts the link's text in front of what is left; an absolute one starts
// again at the root. False with errno set.
bool splice_link(int& directory, int link_parent, const char* link_name, const struct stat& link,
                 walk_state& walk) {
    std::array<char, PATH_MAX> target{};
    const ssize_t size = readlinkat(link_parent, link_name, target.data(), target.size() - 1);
    if (size <= 0) {
        if (size == 0) {
            errno = ENOENT;
        }
        return false;
    }
    // What follows the link keeps its own leading slash, if any.
    const char* after = &walk.text[walk.at];
    const auto length = static_cast<std::size_t>(size);
    if (length + std::strlen(after) >= walk.text.size()) {
        errno = ENAMETOOLONG;
        return false;
    }
    std::array<char, PATH_MAX> joined{};
    std::memcpy(joined.data(), target.data(), length);
    std::memcpy(&joined[length], after, std::strlen(after) + 1);
    // The leads not yet landed end at or after the link: they now end
    // where its text does, or as far beyond it as before.
    for (std::size_t i = 0; i < walk.lead_count; ++i) {
        walk.leads[i].end = walk.leads[i].end - walk.at + length;
    }
    if (!path_owner_trusted(link.st_uid)) {
        walk.leads[walk.lead_count++] = pending_lead{length, link.st_uid};
    }
    walk.text = joined;
    walk.at = 0;
    if (target[0] == '/') {
        const int root = open_root(true);
        if (root < 0) {
            return false;
        }
        close(directory);
        directory = root;
        return fstat(directory, &walk.here) == 0;
    }
    return true;
}

// One symlink met on the way: checked against the rules, then spliced in.
path_status follow(int& directory, int link_parent, const char* link_name, const struct stat& link,
                   walk_state& walk) {
    if (++walk.links > LINKS_MAX) {
        errno = ELOOP;
        return path_status::failed;
    }
    if (!may_follow(walk.here, link)) {
        return path_status::refused_link;
    }
    return splice_link(directory, link_parent, link_name, link, walk) ? path_status::resolved
                                                                      : path_status::failed;
}

// How a step of the walk ended: on to the next component, or done.
enum class path_step { next, done };

// The last component: the entry (or a free name), unless it is a symlink
// to follow. `status` is the walk's result when done.
path_step take_last_component(walk_state& walk, path_place& place, path_last take_last,
                              path_status& status) {
    struct stat info {};
    place.directory_info = walk.here;
    if (fstatat(place.directory, place.name.data(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        place.exists = false;
        if (errno != ENOENT) {
            status = path_status::failed;
        } else {
            // A new name: another user's link may lead only into their directory.
            status = land(walk, walk.text.size(), walk.here) ? path_status::resolved
                                                             : path_status::refused_lead;
        }
        return path_step::done;
    }
    const bool is_link = S_ISLNK(info.st_mode);
    if (!vouched(walk.here, info)) {
        if (take_last != path_last::replaced || is_link) {
            status = path_status::refused_entry;
            return path_step::done;
        }
        place.vouched = false;
    }
    if (!is_link || take_last == path_last::as_itself) {
        place.exists = true;
        place.info = info;
        status =
            land(walk, walk.text.size(), info) ? path_status::resolved : path_status::refused_lead;
        return path_step::done;
    }
    status = follow(place.directory, place.directory, place.name.data(), info, walk);
    return status == path_status::resolved ? path_step::next : path_step::done;
}

// A component on the way: a directory to enter, or a symlink to follow.
path_step take_inner_component(walk_state& walk, path_place& place, path_status& status) {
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
    if (!vouched(walk.here, info)) {
        close(entry);
        status = path_status::refused_entry;
        return path_step::done;
    }
    if (S_ISDIR(info.st_mode)) {
        close(place.directory);
        place.directory = entry;
        walk.here = info;
        return path_step::next;
    }
    // The link itself, held: its text is read from it, not by name again.
    status = follow(place.directory, entry, "", info, walk);
    close(entry);
    return status == path_status::resolved ? path_step::next : path_step::done;
}

path_status walk_path(walk_state& walk, path_place& place, path_last take_last) {
    for (;;) {
        skip_slashes(walk);
        if (walk.lead_count > 0 && !land(walk, walk.at, walk.here)) {
            return path_status::refused_lead;
        }
        bool last = false;
        errno = 0;
        if (!next_component(walk, place.name, last)) {
            if (errno != 0) {
                return path_status::failed;
            }
            // A trailing slash: the entry is the directory reached.
            std::memcpy(place.name.data(), ".", 2);
            place.exists = true;
            place.info = walk.here;
            place.directory_info = walk.here;
            return path_status::resolved;
        }
        path_status status = path_status::failed;
        const path_step step = last ? take_last_component(walk, place, take_last, status)
                                    : take_inner_component(walk, place, status);
        if (step == path_step::done) {
            return status;
        }
    }
}

} // namespace

bool path_owner_trusted(uid_t uid) {
    return uid == 0 || uid == geteuid();
}

path_status path_resolve(const char* path, path_place& place, path_last last) {
    return path_resolve_from(AT_FDCWD, path, place, last);
}

path_status path_resolve_from(int start, const char* path, path_place& place, path_last last) {
    path_release(place);
    place = path_place{};
    place.path = path;
    if (path == nullptr || path[0] == '\0') {
        errno = ENOENT;
        return path_status::failed;
    }
    walk_state walk;
    if (std::strlen(path) >= walk.text.size()) {
        errno = ENAMETOOLONG;
        return path_status::failed;
    }
    std::memcpy(walk.text.data(), path, std::strlen(path) + 1);
    place.directory = open_root(path[0] == '/', start);
    path_status status = path_status::failed;
    if (place.directory >= 0 && fstat(place.directory, &walk.here) == 0) {
        status = walk_path(walk, place, last);
    }
    if (status != path_status::resolved) {
        const int error = errno;
        path_release(place);
        errno = error;
    }
    return status;
}

void path_release(path_place& place) {
    for (int* fd : {&place.directory, &place.entry}) {
        if (*fd >= 0) {
            close(*fd);
            *fd = -1;
        }
    }
}

} // namespace boardlink
