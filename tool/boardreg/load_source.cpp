// SPDX-License-Identifier: MIT
#include "load_source.hpp"

#include "clock.hpp"
#include "named_descriptor.hpp"
#include "path_walk.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace boardlink;

namespace {

bool fail(reg_error_text& error, const char* path, const char* why) {
    snprintf(error.data(), error.size(), "ERROR: cannot read '%.128s': %s", path, why);
    return false;
}

// Opens the named source for reading: a fifo without blocking for a writer.
int open_named(const char* path, reg_error_text& error) {
    path_holder held;
    switch (path_resolve(path, held.place)) {
    case path_status::refused_link:
        fail(error, path, PATH_REFUSED_LINK);
        return -1;
    case path_status::failed:
        fail(error, path, strerror(errno));
        return -1;
    case path_status::resolved:
        break;
    }
    const mode_t mode = held.place.info.st_mode;
    if (!held.place.exists) {
        fail(error, path, strerror(ENOENT));
        return -1;
    }
    if (!S_ISREG(mode) && !S_ISFIFO(mode)) {
        fail(error, path, S_ISDIR(mode) ? strerror(EISDIR) : "not a file or a fifo");
        return -1;
    }
    const int fd = path_open(held.place, O_RDONLY | O_NONBLOCK);
    if (fd < 0) {
        fail(error, path, errno == ESTALE ? "it changed while it was opened" : strerror(errno));
    }
    return fd;
}

// Reads until the end, waiting for each piece at most until `limit`: poll
// first, so that a blocking descriptor of the caller's never blocks.
bool read_all(int fd, const clock_limit& limit, uint8_t* data, std::size_t capacity,
              std::size_t& size, const char* path, reg_error_text& error) {
    size = 0;
    while (size < capacity) {
        pollfd entry{fd, POLLIN, 0};
        const int ready = poll(&entry, 1, clock_time_left(limit));
        if (ready == 0) {
            return fail(error, path, "nothing more came within the time limit");
        }
        const ssize_t got = ready < 0 ? -1 : read(fd, data + size, capacity - size);
        if (got == 0) {
            return true;
        }
        if (got > 0) {
            size += static_cast<std::size_t>(got);
        } else if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) {
            return fail(error, path, strerror(errno));
        }
    }
    return true;
}

} // namespace

bool load_read(const char* path, int timeout_ms, uint8_t* data, std::size_t capacity,
               std::size_t& size, reg_error_text& error) {
    const clock_limit limit = clock_limit_from_now(timeout_ms);
    const int given = std::strcmp(path, "-") == 0 ? STDIN_FILENO : tool_named_descriptor(path);
    int fd = given;
    struct stat info {};
    if (given >= 0) {
        if (fstat(given, &info) != 0) {
            return fail(error, path, strerror(errno));
        }
        if (S_ISDIR(info.st_mode)) {
            return fail(error, path, strerror(EISDIR));
        }
    } else {
        fd = open_named(path, error);
        if (fd < 0) {
            return false;
        }
    }
    const bool read = read_all(fd, limit, data, capacity, size, path, error);
    if (given < 0) {
        close(fd);
    }
    return read;
}
