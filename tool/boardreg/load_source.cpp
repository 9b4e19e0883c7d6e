// SPDX-License-Identifier: MIT
#include "load_source.hpp"

#include "named_descriptor.hpp"

#include "file_system_kind.hpp"
#include "path_refusal.hpp"
#include "printable_text.hpp"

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
    std::array<char, 129> shown{};
    printable_copy(path, shown.data(), shown.size());
    snprintf(error.data(), error.size(), "ERROR: cannot read '%s': %s", shown.data(), why);
    return false;
}

// Why the open source is not read, or null: a kernel's control file.
const char* refusal_of_opened(int fd, std::array<char, 96>& why) {
    const char* pseudo = path_pseudo_file_system(fd);
    if (pseudo == nullptr) {
        return nullptr;
    }
    snprintf(why.data(), why.size(), "a file on %s, a pseudo-file system, is not read", pseudo);
    return why.data();
}

// Opens the named source for reading: a fifo without blocking for a writer.
int open_named(const char* path, reg_error_text& error) {
    path_holder held;
    path_reason_text reason{};
    const char* why = nullptr;
    if (!path_resolve_or_explain(path, held.place, path_last::follow, true, reason, why)) {
        fail(error, path, why);
        return -1;
    }
    const mode_t mode = held.place.info.st_mode;
    if (!S_ISREG(mode) && !S_ISFIFO(mode)) {
        fail(error, path, S_ISDIR(mode) ? strerror(EISDIR) : "not a file or a fifo");
        return -1;
    }
    // Another user's fifo in a shared directory feeds what that user likes,
    // as slowly as each wait allows.
    if (path_owned_by_another_user(held.place)) {
        fail(error, path, "another user's fifo in a shared directory is not read");
        return -1;
    }
    // Another name of a file, where others may write, may be anyone's file.
    if (S_ISREG(mode) && held.place.info.st_nlink > 1 && path_in_writable_directory(held.place)) {
        fail(error, path, "a file with other names, where others may write, is not read");
        return -1;
    }
    const int fd = path_open(held.place, O_RDONLY | O_NONBLOCK);
    if (fd < 0) {
        fail(error, path, errno == ESTALE ? "it changed while it was opened" : strerror(errno));
        return -1;
    }
    std::array<char, 96> refusal{};
    if (const char* refused = refusal_of_opened(fd, refusal); refused != nullptr) {
        fail(error, path, refused);
        close(fd);
        return -1;
    }
    return fd;
}

// Reads until the end, waiting for each piece at most `timeout_ms` (0: no
// limit): poll first, so that a blocking descriptor of the caller's never
// blocks. A source that keeps giving is read for as long as it gives.
bool read_all(int fd, int timeout_ms, uint8_t* data, std::size_t capacity, std::size_t& size,
              const char* path, reg_error_text& error) {
    size = 0;
    while (size < capacity) {
        pollfd entry{fd, POLLIN, 0};
        const int ready = poll(&entry, 1, timeout_ms == 0 ? -1 : timeout_ms);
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
    const bool read = read_all(fd, timeout_ms, data, capacity, size, path, error);
    if (given < 0) {
        close(fd);
    }
    return read;
}
