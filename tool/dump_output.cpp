// SPDX-License-Identifier: MIT
#include "dump_output.hpp"

#include "parse_number.hpp"
#include "write_all.hpp"

#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int MAX_SYMLINK_HOPS = 40;

// The temporary for the signal handler to remove: set once it exists.
dump_path pending_temporary{};
volatile sig_atomic_t temporary_pending = 0;

void remove_and_die(int signal) {
    if (temporary_pending != 0) {
        unlink(pending_temporary.data());
    }
    ::signal(signal, SIG_DFL);
    raise(signal);
}

void guard_with_signals(const dump_path& temporary) {
    pending_temporary = temporary;
    temporary_pending = 1;
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) {
        ::signal(signal, remove_and_die);
    }
    // Past a file-size limit the write fails, and the failure is handled.
    ::signal(SIGXFSZ, SIG_IGN);
}

void unguard() {
    temporary_pending = 0;
}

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

// The length of the directory part of `path` ("" for none), without the slash.
std::size_t directory_length(const char* path) {
    const char* slash = std::strrchr(path, '/');
    return slash == nullptr ? 0 : static_cast<std::size_t>(slash - path);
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

// Follows symlinks to the file they end at, which need not exist yet. False
// with errno set when the chain loops, cannot be read or grows too long.
bool follow_links(dump_path& path) {
    for (int hop = 0; hop < MAX_SYMLINK_HOPS; ++hop) {
        struct stat info {};
        if (lstat(path.data(), &info) != 0 || !S_ISLNK(info.st_mode)) {
            return true;
        }
        dump_path target{};
        const ssize_t size = readlink(path.data(), target.data(), target.size() - 1);
        if (size <= 0) {
            return false;
        }
        target[static_cast<std::size_t>(size)] = '\0';
        if (target[0] == '/') {
            path = target;
            continue;
        }
        const dump_path link = path;
        const int directory = static_cast<int>(directory_length(link.data()));
        if (directory == 0 && link[0] != '/') {
            path = target;
        } else if (!format_path(path, "%.*s/%s", directory, link.data(), target.data())) {
            return false;
        }
    }
    errno = ELOOP;
    return false;
}

// Writes all bytes to `fd`; false with errno set.
bool write_bytes(int fd, const uint8_t* data, std::size_t size) {
    return write_all(fd, data, size, write_mode::blocking) == static_cast<ssize_t>(size);
}

bool fail(reg_error_text& error, const char* what, const char* path, int number) {
    snprintf(error.data(), error.size(), "ERROR: cannot %s '%.128s': %s", what, path,
             strerror(number));
    return false;
}

mode_t new_file_mode() {
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

} // namespace

bool dump_prepare(const char* path, dump_target& target, reg_error_text& error) {
    target = dump_target{};
    target.path = path;
    target.descriptor = named_descriptor(path);
    if (target.descriptor >= 0) {
        return true;
    }
    dump_path resolved{};
    if (!format_path(resolved, "%s", path) || !follow_links(resolved)) {
        return fail(error, "create", path, errno);
    }
    target.descriptor = named_descriptor(resolved.data());
    if (target.descriptor >= 0 || std::strncmp(resolved.data(), "/proc/", 6) == 0) {
        target.in_place = target.descriptor < 0;
        return true;
    }
    struct stat info {};
    const bool exists = stat(resolved.data(), &info) == 0;
    if (exists && !S_ISREG(info.st_mode)) {
        target.in_place = true;
        return true;
    }
    target.final_path = resolved;
    const int directory = static_cast<int>(directory_length(resolved.data()));
    const bool has_directory = std::strchr(resolved.data(), '/') != nullptr;
    const char* name = resolved.data() + (has_directory ? directory + 1 : 0);
    const bool named = has_directory ? format_path(target.temporary, "%.*s/.%s.XXXXXX", directory,
                                                   resolved.data(), name)
                                     : format_path(target.temporary, ".%s.XXXXXX", name);
    target.temporary_fd = named ? mkostemp(target.temporary.data(), O_CLOEXEC) : -1;
    if (target.temporary_fd < 0) {
        target.temporary[0] = '\0';
        return fail(error, "create", path, errno);
    }
    guard_with_signals(target.temporary);
    // The file keeps its permissions; a new one gets what the umask allows.
    fchmod(target.temporary_fd, exists ? info.st_mode & 07777 : new_file_mode());
    return true;
}

bool dump_commit(dump_target& target, const uint8_t* data, std::size_t size,
                 reg_error_text& error) {
    if (target.descriptor >= 0) {
        if (target.descriptor == STDOUT_FILENO) {
            fflush(stdout);
        }
        return write_bytes(target.descriptor, data, size) ||
               fail(error, "write", target.path, errno);
    }
    if (target.in_place) {
        const int fd = open(target.path, O_WRONLY | O_CLOEXEC);
        if (fd < 0) {
            return fail(error, "write", target.path, errno);
        }
        const bool written = write_bytes(fd, data, size);
        const int number = errno;
        if (close(fd) != 0 && written) {
            return fail(error, "write", target.path, errno);
        }
        return written || fail(error, "write", target.path, number);
    }
    const bool written =
        write_bytes(target.temporary_fd, data, size) && fsync(target.temporary_fd) == 0;
    const int number = errno;
    const bool closed = close(target.temporary_fd) == 0;
    target.temporary_fd = -1;
    if (!written || !closed || rename(target.temporary.data(), target.final_path.data()) != 0) {
        const int reason = !written ? number : errno;
        dump_abandon(target);
        return fail(error, "write", target.path, reason);
    }
    target.temporary[0] = '\0';
    unguard();
    return true;
}

void dump_abandon(dump_target& target) {
    if (target.temporary_fd >= 0) {
        close(target.temporary_fd);
        target.temporary_fd = -1;
    }
    if (target.temporary[0] != '\0') {
        unlink(target.temporary.data());
        target.temporary[0] = '\0';
    }
    unguard();
}
