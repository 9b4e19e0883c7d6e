// SPDX-License-Identifier: MIT
#include "file_replace.hpp"

#include "write_all.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace boardlink {

namespace {

constexpr int NAME_TRIES = 100;

void no_watch(int /*directory*/, const char* /*name*/) {}

// Told of every temporary as it comes and goes.
path_temporary_watch temporary_watch = no_watch;

void watch(int directory, const char* name) {
    temporary_watch(directory, name);
}

void no_commit_watch(bool /*committing*/) {}

path_commit_watch commit_watch = no_commit_watch;

// A temporary: unnamed (O_TMPFILE) until it is linked in, so that a killed
// run leaves nothing behind; or named, where the file system has no such files.
struct temporary {
    int fd = -1;
    std::array<char, NAME_MAX + 1> name{}; // "" while unnamed
};

// A name of the form .TARGET.XXXXXX, a new one each call.
void pick_name(const path_place& place, std::array<char, NAME_MAX + 1>& name) {
    static unsigned counter = 0;
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const unsigned long mixed = static_cast<unsigned long>(now.tv_nsec) ^
                                (static_cast<unsigned long>(getpid()) << 16) ^
                                (static_cast<unsigned long>(++counter) * 7919UL);
    snprintf(name.data(), name.size(), ".%.200s.%06lx", place.name.data(), mixed & 0xffffff);
}

void discard(const path_place& place, temporary& made) {
    watch(-1, nullptr);
    if (made.name[0] != '\0') {
        unlinkat(place.directory, made.name.data(), 0);
        made.name[0] = '\0';
    }
    if (made.fd >= 0) {
        close(made.fd);
        made.fd = -1;
    }
}

// A new file in the place's directory, `mode` less the umask; false with errno.
bool make_temporary(const path_place& place, mode_t mode, bool unnamed, temporary& made) {
    made = temporary{};
    if (unnamed) {
        made.fd = openat(place.directory, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
        if (made.fd >= 0) {
            // Nothing to remove, but a stop now ends the run at once: the
            // file stays as it was and the unnamed temporary goes with us.
            watch(place.directory, "");
            return true;
        }
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
            return false;
        }
    }
    for (int tries = 0; tries < NAME_TRIES; ++tries) {
        pick_name(place, made.name);
        made.fd = openat(place.directory, made.name.data(),
                         O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (made.fd >= 0) {
            watch(place.directory, made.name.data());
            return true;
        }
        if (errno != EEXIST) {
            made.name[0] = '\0';
            return false;
        }
    }
    made.name[0] = '\0';
    return false;
}

// Gives an unnamed temporary the name `name`; false with errno (EEXIST when taken).
bool link_in(const path_place& place, const temporary& made, const char* name) {
    if (linkat(made.fd, "", place.directory, name, AT_EMPTY_PATH) == 0) {
        return true;
    }
    if (errno == EEXIST) {
        return false;
    }
    // Without CAP_DAC_READ_SEARCH the descriptor is linked through /proc.
    std::array<char, 64> self{};
    snprintf(self.data(), self.size(), "/proc/self/fd/%d", made.fd);
    return linkat(AT_FDCWD, self.data(), place.directory, name, AT_SYMLINK_FOLLOW) == 0;
}

// Names the temporary (if unnamed) beside the target, ready for the rename.
bool name_temporary(const path_place& place, temporary& made) {
    if (made.name[0] != '\0') {
        return true;
    }
    std::array<char, NAME_MAX + 1> name{};
    for (int tries = 0; tries < NAME_TRIES; ++tries) {
        pick_name(place, name);
        if (link_in(place, made, name.data())) {
            made.name = name;
            watch(place.directory, made.name.data());
            return true;
        }
        if (errno != EEXIST) {
            return false;
        }
    }
    return false;
}

// The file's extended attributes (its ACLs among them) on the temporary,
// and nothing else; false when they cannot all be carried.
bool carry_attributes(int from, int to) {
    static std::array<char, 16384> names;
    static std::array<char, 65536> value;
    const ssize_t inherited = flistxattr(to, names.data(), names.size());
    for (ssize_t at = 0; at < inherited; at += static_cast<ssize_t>(std::strlen(&names[at])) + 1) {
        // A default ACL of the directory gave the new file one of its own.
        if (fremovexattr(to, &names[at]) != 0 && errno != ENODATA) {
            return false;
        }
    }
    const ssize_t listed = flistxattr(from, names.data(), names.size());
    if (listed < 0) {
        return errno == ENOTSUP;
    }
    for (ssize_t at = 0; at < listed; at += static_cast<ssize_t>(std::strlen(&names[at])) + 1) {
        const ssize_t size = fgetxattr(from, &names[at], value.data(), value.size());
        if (size < 0 ||
            fsetxattr(to, &names[at], value.data(), static_cast<std::size_t>(size), 0) != 0) {
            return false;
        }
    }
    return true;
}

// The owner, group and permission bits of the replaced file; setuid and
// setgid stay behind, as cp leaves them.
bool carry_metadata(int existing, const struct stat& info, int to) {
    return fchown(to, info.st_uid, info.st_gid) == 0 && fchmod(to, info.st_mode & 0777) == 0 &&
           carry_attributes(existing, to);
}

bool fill(const temporary& made, const uint8_t* data, std::size_t size) {
    // Flushed to disk before the rename: a crash leaves the old file or the new.
    return write_all(made.fd, data, size, write_room_unbounded, nullptr) == 0 &&
           fsync(made.fd) == 0;
}

// Writes a temporary that takes the existing file's metadata; `in_place`
// when that cannot be, `failed` with errno set.
path_replaced write_temporary(const path_place& place, int existing, const struct stat& info,
                              const uint8_t* data, std::size_t size, bool unnamed,
                              temporary& made) {
    if (!make_temporary(place, 0600, unnamed, made)) {
        // A directory that takes no new entry, never a full one.
        return errno == EACCES || errno == EPERM ? path_replaced::in_place : path_replaced::failed;
    }
    if (!carry_metadata(existing, info, made.fd)) {
        discard(place, made);
        return path_replaced::in_place;
    }
    return fill(made, data, size) ? path_replaced::done : path_replaced::failed;
}

} // namespace

path_replaced path_replace(const path_place& place, int existing, const struct stat& info,
                           const uint8_t* data, std::size_t size) {
    temporary made;
    path_replaced result = write_temporary(place, existing, info, data, size, true, made);
    if (result == path_replaced::done && !name_temporary(place, made)) {
        discard(place, made); // no way to link an unnamed file here: a named one
        result = write_temporary(place, existing, info, data, size, false, made);
    }
    if (result != path_replaced::done) {
        const int reason = errno;
        discard(place, made);
        errno = reason;
        return result;
    }
    // The name must still be the file checked: another user may have put
    // something else there meanwhile.
    if (!path_still(place, info)) {
        discard(place, made);
        return path_replaced::changed;
    }
    commit_watch(true);
    if (renameat(place.directory, made.name.data(), place.directory, place.name.data()) != 0) {
        const int reason = errno;
        commit_watch(false);
        discard(place, made);
        errno = reason;
        return path_replaced::failed;
    }
    watch(-1, nullptr);
    made.name[0] = '\0';
    discard(place, made);
    return path_replaced::done;
}

path_replaced path_create(const path_place& place, const uint8_t* data, std::size_t size,
                          mode_t mode) {
    temporary made;
    bool done = make_temporary(place, mode, true, made) && fill(made, data, size);
    if (done && made.name[0] == '\0') {
        commit_watch(true);
        if (link_in(place, made, place.name.data())) {
            discard(place, made);
            return path_replaced::done;
        }
        const int reason = errno;
        commit_watch(false);
        discard(place, made);
        if (reason == EEXIST) {
            return path_replaced::changed;
        }
        // No way to link an unnamed file here: a named one.
        done = make_temporary(place, mode, false, made) && fill(made, data, size);
    }
    // The named temporary takes the name with link, which, unlike rename,
    // never replaces what another user put there meanwhile.
    if (done) {
        commit_watch(true);
        if (linkat(place.directory, made.name.data(), place.directory, place.name.data(), 0) != 0) {
            done = false;
            const int reason = errno;
            commit_watch(false);
            errno = reason;
        }
    }
    const int reason = errno;
    discard(place, made);
    errno = reason;
    if (done) {
        return path_replaced::done;
    }
    return reason == EEXIST ? path_replaced::changed : path_replaced::failed;
}

void path_watch_temporaries(path_temporary_watch watch_with) {
    temporary_watch = watch_with != nullptr ? watch_with : no_watch;
}

void path_watch_commits(path_commit_watch watch_with) {
    commit_watch = watch_with != nullptr ? watch_with : no_commit_watch;
}

} // namespace boardlink
