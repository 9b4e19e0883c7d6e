// SPDX-License-Identifier: MIT
// Delivering a dump that has arrived: on the caller's descriptor, over the
// file it replaces, in place, or as a new file; each wait within the time limit.
#include "dump_output.hpp"

#include "dump_paths.hpp"
#include "write_all.hpp"

#include "frame.hpp"
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

using namespace boardlink;

bool dump_write_within(int fd, const uint8_t* data, std::size_t size, const clock_limit& limit) {
    // The tools' one write loop (common/), with a wait for room in between
    // that the time limit bounds.
    for (;;) {
        const ssize_t written = write_all(fd, data, size, write_mode::never_block);
        if (written < 0) {
            return false;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
        if (size == 0) {
            return true;
        }
        const int left = clock_time_left(limit);
        if (left == 0) {
            errno = ETIMEDOUT;
            return false;
        }
        pollfd entry{fd, POLLOUT, 0};
        (void)poll(&entry, 1, left);
    }
}

namespace {

constexpr int OPEN_RETRY_MS = 10; // a fifo without a reader, tried again

// Opens the existing entry for writing, without truncating it; a fifo
// without a reader is tried again until the limit. -1 with errno set.
int open_existing(const path_place& place, const clock_limit& limit) {
    for (;;) {
        const int fd = path_open(place, O_WRONLY | O_NONBLOCK);
        if (fd >= 0 || errno != ENXIO) {
            return fd;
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
// name of it sees the new bytes.
bool write_in_place(int fd, const struct stat& info, const uint8_t* data, std::size_t size) {
    return reserve(fd, data, size, info.st_size) && write_at(fd, data, size, 0) &&
           ftruncate(fd, static_cast<off_t>(size)) == 0 && fsync(fd) == 0;
}

bool deliver_existing(const dump_target& target, const uint8_t* data, std::size_t size,
                      const clock_limit& limit, link_handle link, reg_error_text& error) {
    const path_place& place = target.held.place;
    const int fd = open_existing(place, limit);
    if (fd < 0) {
        return dump_fail(error, "write", target.path, errno);
    }
    struct stat info {};
    bool done = false;
    if (fstat(fd, &info) != 0) {
        done = dump_fail(error, "write", target.path, errno);
    } else if (link != nullptr && link_holds_file(link, fd) != 0) {
        done = dump_refuse(error, target.path, "it is the board's own line");
    } else if (!S_ISREG(info.st_mode)) {
        done = dump_write_within(fd, data, size, limit) ||
               dump_fail(error, "write", target.path, errno);
    } else {
        dump_replaced replaced = dump_replaced::in_place;
        if (info.st_nlink == 1) {
            replaced = dump_replace(place, fd, info, data, size, error, target.path);
        }
        done = replaced == dump_replaced::done || (replaced == dump_replaced::in_place &&
                                                   (write_in_place(fd, info, data, size) ||
                                                    dump_fail(error, "write", target.path, errno)));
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
               dump_fail(error, "write", target.path, errno);
    }
    if (!target.held.place.exists) {
        return dump_create(target.held.place, data, size, error, target.path);
    }
    return deliver_existing(target, data, size, limit, link, error);
}
