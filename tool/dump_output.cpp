// SPDX-License-Identifier: MIT
#include "dump_output.hpp"

#include "parse_number.hpp"
#include "stop_signals.hpp"

#include <cerrno>
#include <cstdarg>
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

// Writes the formatted path into `out`; false when it does not fit.
// NOLINTNEXTLINE(cert-dcl50-cpp): printf-style, so the compiler checks every call
__attribute__((format(printf, 2, 3))) bool format_path(dump_path& out, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int written = vsnprintf(out.data(), out.size(), format, args);
    va_end(args);
    if (written < 0 || static_cast<std::size_t>(written) >= out.size()) {
        errno = ENAMETOOLONG;
        return false;
    }
    return true;
}

// The directory part of `path`, "." when it has none.
bool directory_of(const char* path, dump_path& out) {
    const char* slash = std::strrchr(path, '/');
    if (slash == nullptr) {
        return format_path(out, ".");
    }
    if (slash == path) {
        return format_path(out, "/");
    }
    return format_path(out, "%.*s", static_cast<int>(slash - path), path);
}

// The descriptor that a name such as /dev/stdout or /dev/fd/3 stands for, or -1.
int named_descriptor(const char* path) {
    if (std::strcmp(path, "/dev/stdout") == 0) {
        return STDOUT_FILENO;
    }
    if (std::strcmp(path, "/dev/stderr") == 0) {
        return STDERR_FILENO;
    }
    for (const char* prefix : {"/dev/fd/", "/proc/self/fd/"}) {
        const std::size_t length = std::strlen(prefix);
        unsigned long fd = 0;
        if (std::strncmp(path, prefix, length) == 0 && parse_number(path + length, INT_MAX, fd)) {
            return static_cast<int>(fd);
        }
    }
    return -1;
}

bool fail(reg_error_text& error, const char* what, const char* path, int number) {
    snprintf(error.data(), error.size(), "ERROR: cannot %s '%.128s': %s", what, path,
             strerror(number));
    return false;
}

// The rule of protected symlinks: in a sticky, world-writable directory a
// link is followed only when the caller or the directory's owner owns it.
bool may_follow(const char* link, const struct stat& link_info) {
    dump_path directory{};
    struct stat info {};
    if (!directory_of(link, directory) || stat(directory.data(), &info) != 0) {
        return false;
    }
    const bool shared = (info.st_mode & S_ISVTX) != 0 && (info.st_mode & S_IWOTH) != 0;
    return !shared || link_info.st_uid == geteuid() || link_info.st_uid == info.st_uid;
}

// Where the symlink `path` ends, learnt from a descriptor opened through it
// (so the kernel's checks apply); false with errno set, ENOENT for a link to
// nothing.
bool resolve_through(const char* path, dump_path& out) {
    const int fd = open(path, O_PATH | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    dump_path self{};
    (void)format_path(self, "/proc/self/fd/%d", fd);
    const ssize_t size = readlink(self.data(), out.data(), out.size() - 1);
    const int error = errno;
    close(fd);
    if (size <= 0 || static_cast<std::size_t>(size) >= out.size() - 1) {
        errno = size <= 0 ? error : ENAMETOOLONG;
        return false;
    }
    out[static_cast<std::size_t>(size)] = '\0';
    return true;
}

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
        return fail(error, "write", target.path, errno);
    }
    const bool written = write_within(fd, data, size, deadline);
    const int number = errno;
    if (close(fd) != 0 && written) {
        return fail(error, "write", target.path, errno);
    }
    return written || fail(error, "write", target.path, number);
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
    if (!directory_of(final_path.data(), directory) ||
        !format_path(temporary, "%s/.%s.XXXXXX", directory.data(), name)) {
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
        fail(error, "create", target.path, errno);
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
        fail(error, "write", target.path, reason);
        return replaced::failed;
    }
    tool_remove_on_stop(nullptr);
    return replaced::done;
}

} // namespace

bool dump_prepare(const char* path, dump_target& target, reg_error_text& error) {
    target = dump_target{};
    target.path = path;
    target.descriptor = named_descriptor(path);
    if (target.descriptor >= 0) {
        target.kind = dump_kind::descriptor;
        return true;
    }
    if (!format_path(target.final_path, "%s", path)) {
        return fail(error, "create", path, errno);
    }
    struct stat info {};
    if (lstat(path, &info) != 0) {
        // A new name: its directory must be there to take it.
        dump_path directory{};
        struct stat directory_info {};
        if (errno != ENOENT || !directory_of(path, directory) ||
            stat(directory.data(), &directory_info) != 0) {
            return fail(error, "create", path, errno);
        }
        if (!S_ISDIR(directory_info.st_mode)) {
            return fail(error, "create", path, ENOTDIR);
        }
        return true;
    }
    if (S_ISLNK(info.st_mode)) {
        if (!may_follow(path, info)) {
            snprintf(error.data(), error.size(),
                     "ERROR: cannot write '%.128s': a symlink that another user owns in a "
                     "shared directory is not followed",
                     path);
            return false;
        }
        if (!resolve_through(path, target.final_path)) {
            if (errno != ENOENT) {
                return fail(error, "write", path, errno);
            }
            target.kind = dump_kind::in_place; // made through the link at delivery
            return true;
        }
        target.descriptor = named_descriptor(target.final_path.data());
        if (target.descriptor >= 0) {
            target.kind = dump_kind::descriptor;
            return true;
        }
        if (stat(target.final_path.data(), &info) != 0) {
            return fail(error, "write", path, errno);
        }
    }
    if (S_ISDIR(info.st_mode)) {
        return fail(error, "write", path, EISDIR);
    }
    const bool proc = std::strncmp(target.final_path.data(), "/proc/", 6) == 0;
    if (!S_ISREG(info.st_mode) || info.st_nlink > 1 || proc) {
        target.kind = dump_kind::in_place;
    }
    return true;
}

bool dump_deliver(const dump_target& target, const uint8_t* data, std::size_t size,
                  unsigned timeout_ms, reg_error_text& error) {
    switch (target.kind) {
    case dump_kind::descriptor:
        if (target.descriptor == STDOUT_FILENO) {
            fflush(stdout);
        }
        return write_within(target.descriptor, data, size, deadline_after(timeout_ms)) ||
               fail(error, "write", target.path, errno);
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
