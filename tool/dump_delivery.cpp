// SPDX-License-Identifier: MIT
// Delivering a dump that has arrived: a temporary renamed over the target,
// or the target written in place, each wait within the time limit.
#include "dump_output.hpp"

#include "dump_paths.hpp"
#include "stop_signals.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int64_t NS_PER_MS = 1000000;
constexpr int OPEN_RETRY_MS = 10; // a fifo without a reader, tried again

// Writes all bytes, waiting at most until `deadline_ns` (0: no limit) for a
// descriptor that takes them slowly; false with errno set.
bool write_within(int fd, const uint8_t* data, std::size_t size, int64_t deadline_ns) {
    while (size > 0) {
        const ssize_t written = write(fd, data, size);
        if (written > 0) {
            data += written;
            size -= static_cast<std::size_t>(written);
            continue;
        }
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
            return false;
        }
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        const int64_t left =
            deadline_ns == 0
                ? -1
                : deadline_ns - (static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec);
        if (deadline_ns != 0 && left <= 0) {
            errno = ETIMEDOUT;
            return false;
        }
        pollfd entry{fd, POLLOUT, 0};
        (void)poll(&entry, 1, left < 0 ? -1 : static_cast<int>(left / NS_PER_MS + 1));
    }
    return true;
}

int64_t deadline_after(unsigned timeout_ms) {
    if (timeout_ms == 0) {
        return 0;
    }
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec +
           static_cast<int64_t>(timeout_ms) * NS_PER_MS;
}

// Opens a target in place; a fifo without a reader is tried again until the
// deadline. Regular files are truncated: the whole dump is there.
int open_in_place(const char* path, int64_t deadline_ns) {
    for (;;) {
        const int fd = open(path, O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0 || errno != ENXIO) {
            struct stat info {};
            if (fd >= 0 && fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
                ftruncate(fd, 0) != 0) {
                const int error = errno;
                close(fd);
                errno = error;
                return -1;
            }
            return fd;
        }
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        if (deadline_ns != 0 &&
            static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec >= deadline_ns) {
            errno = ETIMEDOUT;
            return -1;
        }
        const timespec pause{0, OPEN_RETRY_MS * NS_PER_MS};
        nanosleep(&pause, nullptr);
    }
}

bool deliver_in_place(const dump_target& target, const uint8_t* data, std::size_t size,
                      unsigned timeout_ms, reg_error_text& error) {
    const int64_t deadline = deadline_after(timeout_ms);
    // A link to nothing gets its target made, the kernel following the link.
    struct stat info {};
    const bool dangling = lstat(target.path, &info) == 0 && S_ISLNK(info.st_mode) &&
                          stat(target.path, &info) != 0 && errno == ENOENT;
    const int fd = dangling ? open(target.path, O_WRONLY | O_CREAT | O_CLOEXEC, 0666)
                            : open_in_place(target.final_path.data(), deadline);
    if (fd < 0) {
        return dump_fail(error, "write", target.path, errno);
    }
    const bool written = write_within(fd, data, size, deadline);
    const int number = errno;
    if (close(fd) != 0 && written) {
        return dump_fail(error, "write", target.path, errno);
    }
    return written || dump_fail(error, "write", target.path, number);
}

mode_t new_file_mode() {
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

// The temporary beside `final_path`, created; -1 with errno set.
int make_temporary(const dump_path& final_path, dump_path& temporary) {
    dump_path directory{};
    const char* slash = std::strrchr(final_path.data(), '/');
    const char* name = slash == nullptr ? final_path.data() : slash + 1;
    if (!dump_directory_of(final_path.data(), directory) ||
        !dump_format_path(temporary, "%s/.%s.XXXXXX", directory.data(), name)) {
        return -1;
    }
    return mkostemp(temporary.data(), O_CLOEXEC);
}

enum class replaced { done, failed, no_temporary };

replaced replace_file(const dump_target& target, const uint8_t* data, std::size_t size,
                      reg_error_text& error) {
    struct stat info {};
    const bool exists = stat(target.final_path.data(), &info) == 0;
    dump_path temporary{};
    const int fd = make_temporary(target.final_path, temporary);
    if (fd < 0) {
        if (exists) {
            return replaced::no_temporary;
        }
        dump_fail(error, "create", target.path, errno);
        return replaced::failed;
    }
    tool_remove_on_stop(temporary.data());
    if (exists) {
        // Where the process may (root, or a group of its own): the file stays theirs.
        (void)fchown(fd, info.st_uid, info.st_gid);
    }
    fchmod(fd, exists ? info.st_mode & 07777 : new_file_mode());
    // Flushed to disk before the rename: a crash leaves the old file or the new.
    bool written = write_within(fd, data, size, 0) && fsync(fd) == 0;
    int number = errno;
    if (close(fd) != 0 && written) {
        written = false;
        number = errno;
    }
    if (!written || rename(temporary.data(), target.final_path.data()) != 0) {
        const int reason = !written ? number : errno;
        unlink(temporary.data());
        tool_remove_on_stop(nullptr);
        dump_fail(error, "write", target.path, reason);
        return replaced::failed;
    }
    tool_remove_on_stop(nullptr);
    return replaced::done;
}

} // namespace

bool dump_deliver(const dump_target& target, const uint8_t* data, std::size_t size,
                  unsigned timeout_ms, reg_error_text& error) {
    switch (target.kind) {
    case dump_kind::descriptor:
        if (target.descriptor == STDOUT_FILENO) {
            fflush(stdout);
        }
        return write_within(target.descriptor, data, size, deadline_after(timeout_ms)) ||
               dump_fail(error, "write", target.path, errno);
    case dump_kind::replace:
        switch (replace_file(target, data, size, error)) {
        case replaced::done:
            return true;
        case replaced::failed:
            return false;
        case replaced::no_temporary:
            break; // a directory that takes no new file: write where it is
        }
        return deliver_in_place(target, data, size, timeout_ms, error);
    case dump_kind::in_place:
        return deliver_in_place(target, data, size, timeout_ms, error);
    }
    return false;
}
