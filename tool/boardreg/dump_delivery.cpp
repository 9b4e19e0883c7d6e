// SPDX-License-Identifier: MIT
// Delivering a dump that has arrived: on the caller's descriptor, over the
// file it replaces, in place, or as a new file; each wait within the time limit.
#include "dump_output.hpp"

#include "dump_paths.hpp"
#include "stop_signals.hpp"
#include "write_all.hpp"

#include "file_replace.hpp"
#include "file_system_kind.hpp"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

using namespace boardlink;

namespace {

// Room on a full pipe or fifo, within the limit at `context`; a stop signal
// ends the wait (EINTR).
bool wait_for_room(int fd, std::size_t /*written*/, void* context) {
    const int left = clock_time_left(*static_cast<const clock_limit*>(context));
    if (left == 0) {
        errno = ETIMEDOUT;
        return false;
    }
    pollfd entry{fd, POLLOUT, 0};
    if (tool_stop_signal() != 0 || (poll(&entry, 1, left) < 0 && tool_stop_signal() != 0)) {
        errno = EINTR;
        return false;
    }
    return true;
}

} // namespace

bool dump_write_within(int fd, const uint8_t* data, std::size_t size, const clock_limit& limit) {
    clock_limit room_limit = limit;
    return write_all(fd, data, size, wait_for_room, &room_limit) == 0;
}

namespace {

constexpr int OPEN_RETRY_MS = 10; // a fifo without a reader, tried again

// Why a wait of the delivery ended early, for its message.
constexpr const char* NO_READER = "no reader came within the time limit";
constexpr const char* NO_ROOM = "it took no more within the time limit";
constexpr const char* STOPPED = "stopped by a signal while waiting for it";

bool wait_failed(reg_error_text& error, const char* path, int number, const char* timed_out) {
    if (number == ETIMEDOUT) {
        return dump_refuse(error, path, timed_out);
    }
    return number == EINTR ? dump_refuse(error, path, STOPPED)
                           : dump_fail(error, "write", path, number);
}

// Opens the existing entry for writing, without truncating it; a fifo
// without a reader is tried again until the limit or a stop signal. -1
// with errno set (ETIMEDOUT, EINTR).
int open_existing(const path_place& place, const clock_limit& limit) {
    for (;;) {
        const int fd = path_open(place, O_WRONLY | O_NONBLOCK);
        if (fd >= 0 || errno != ENXIO || !S_ISFIFO(place.info.st_mode)) {
            return fd;
        }
        if (tool_stop_signal() != 0) {
            errno = EINTR;
            return -1;
        }
        if (clock_time_left(limit) == 0) {
            errno = ETIMEDOUT;
            return -1;
        }
        const timespec pause{0, OPEN_RETRY_MS * CLOCK_NS_PER_MS};
        nanosleep(&pause, nullptr);
    }
}

bool write_at(int fd, const uint8_t* data, std::size_t size, off_t offset) {
    while (size > 0) {
        const ssize_t written = pwrite(fd, data, size, offset);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return false;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
        offset += written;
    }
    return true;
}

// The room for `size` bytes, taken before anything is overwritten: false
// with the file as it was when the disk cannot give it.
bool reserve(int fd, const uint8_t* data, std::size_t size, off_t old_size) {
    const auto new_size = static_cast<off_t>(size);
    if (new_size <= old_size) {
        return true;
    }
    if (fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, new_size) == 0) {
        return true;
    }
    if (errno != EOPNOTSUPP && errno != ENOSYS) {
        return false;
    }
    // No fallocate here: the part beyond the old end goes first.
    if (write_at(fd, data + old_size, size - static_cast<std::size_t>(old_size), old_size)) {
        return true;
    }
    const int error = errno;
    // Best effort: the old bytes are kept either way; only the length may
    // stay grown when this fails too.
    [[maybe_unused]] const int truncated = ftruncate(fd, old_size);
    errno = error;
    return false;
}

// A regular file that cannot be replaced, written where it is: every other
// name of it sees the new bytes. Setuid and setgid go first, as a write by
// anyone but root takes them: a program's new bytes never run with them.
bool write_in_place(int fd, const struct stat& info, const uint8_t* data, std::size_t size) {
    const mode_t kept = info.st_mode & 01777;
    return ((info.st_mode & (S_ISUID | S_ISGID)) == 0 || fchmod(fd, kept) == 0) &&
           reserve(fd, data, size, info.st_size) && write_at(fd, data, size, 0) &&
           ftruncate(fd, static_cast<off_t>(size)) == 0 && fsync(fd) == 0;
}

// A regular file: replaced where it has no other name, or wherever others
// may write the directory or the entry is not vouched for; else written in
// place.
bool deliver_file(const dump_target& target, int fd, const struct stat& info, const uint8_t* data,
                  std::size_t size, reg_error_text& error) {
    const path_place& place = target.held.place;
    const bool only_replaced = !place.vouched || path_in_writable_directory(place);
    path_replaced replaced = path_replaced::in_place;
    if (info.st_nlink == 1 || only_replaced) {
        replaced = path_replace(place, fd, info, data, size);
    }
    switch (replaced) {
    case path_replaced::done:
        return true;
    case path_replaced::changed:
        return dump_refuse(error, target.path, DUMP_CHANGED);
    case path_replaced::failed:
        return dump_fail(error, "write", target.path, errno);
    case path_replaced::in_place:
        break;
    }
    if (only_replaced) {
        return dump_refuse(error, target.path,
                           "it cannot be replaced, and is not written in place where others may "
                           "write the directory or lead to it");
    }
    return write_in_place(fd, info, data, size) || dump_fail(error, "write", target.path, errno);
}

bool deliver_existing(const dump_target& target, const uint8_t* data, std::size_t size,
                      const clock_limit& limit, link_handle link, reg_error_text& error) {
    const path_place& place = target.held.place;
    const int fd = open_existing(place, limit);
    if (fd < 0) {
        return wait_failed(error, target.path, errno, NO_READER);
    }
    struct stat info {};
    bool done = false;
    const char* pseudo = nullptr;
    std::array<char, 96> why{};
    if (fstat(fd, &info) != 0) {
        done = dump_fail(error, "write", target.path, errno);
    } else if (pseudo = path_pseudo_file_system(fd); pseudo != nullptr) {
        snprintf(why.data(), why.size(), "a file on %s, a pseudo-file system, is not written",
                 pseudo);
        done = dump_refuse(error, target.path, why.data());
    } else if (link != nullptr && link_holds_file(link, fd) != 0) {
        done = dump_refuse(error, target.path, "it is the board's own line");
    } else if (!S_ISREG(info.st_mode)) {
        done = dump_write_within(fd, data, size, limit) ||
               wait_failed(error, target.path, errno, NO_ROOM);
    } else {
        done = deliver_file(target, fd, info, data, size, error);
    }
    if (close(fd) != 0 && done) {
        return dump_fail(error, "write", target.path, errno);
    }
    return done;
}

} // namespace

bool dump_deliver(const dump_target& target, const uint8_t* data, std::size_t size, int timeout_ms,
                  link_handle link, reg_error_text& error) {
    const clock_limit limit = clock_limit_from_now(timeout_ms);
    if (target.kind == dump_kind::descriptor) {
        if (link != nullptr && link_holds_file(link, target.descriptor) != 0) {
            return dump_refuse(error, target.path, "it is the board's own line");
        }
        if (target.descriptor == STDOUT_FILENO) {
            fflush(stdout);
        }
        return dump_write_within(target.descriptor, data, size, limit) ||
               wait_failed(error, target.path, errno, NO_ROOM);
    }
    if (!target.held.place.exists) {
        switch (path_create(target.held.place, data, size, 0666)) {
        case path_replaced::done:
            return true;
        case path_replaced::changed:
            return dump_refuse(error, target.path, DUMP_CHANGED);
        case path_replaced::failed:
        case path_replaced::in_place:
            break;
        }
        return dump_fail(error, "create", target.path, errno);
    }
    return deliver_existing(target, data, size, limit, link, error);
}
