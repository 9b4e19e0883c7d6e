// SPDX-License-Identifier: MIT
// Deciding where a dump goes: the kind of target, and the symlink rule.
#include "dump_output.hpp"

#include "dump_paths.hpp"
#include "parse_number.hpp"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Writes the formatted path into `out`; false when it does not fit.
// NOLINTNEXTLINE(cert-dcl50-cpp): printf-style, so the compiler checks every call
__attribute__((format(printf, 2, 3))) bool dump_format_path(dump_path& out, const char* format,
                                                            ...) {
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
bool dump_directory_of(const char* path, dump_path& out) {
    const char* slash = std::strrchr(path, '/');
    if (slash == nullptr) {
        return dump_format_path(out, ".");
    }
    if (slash == path) {
        return dump_format_path(out, "/");
    }
    return dump_format_path(out, "%.*s", static_cast<int>(slash - path), path);
}

bool dump_fail(reg_error_text& error, const char* what, const char* path, int number) {
    snprintf(error.data(), error.size(), "ERROR: cannot %s '%.128s': %s", what, path,
             strerror(number));
    return false;
}

namespace {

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

// The rule of protected symlinks: in a sticky, world-writable directory a
// link is followed only when the caller or the directory's owner owns it.
bool may_follow(const char* link, const struct stat& link_info) {
    dump_path directory{};
    struct stat info {};
    if (!dump_directory_of(link, directory) || stat(directory.data(), &info) != 0) {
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
    (void)dump_format_path(self, "/proc/self/fd/%d", fd);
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

} // namespace

bool dump_prepare(const char* path, dump_target& target, reg_error_text& error) {
    target = dump_target{};
    target.path = path;
    target.descriptor = named_descriptor(path);
    if (target.descriptor >= 0) {
        target.kind = dump_kind::descriptor;
        return true;
    }
    if (!dump_format_path(target.final_path, "%s", path)) {
        return dump_fail(error, "create", path, errno);
    }
    struct stat info {};
    if (lstat(path, &info) != 0) {
        // A new name: its directory must be there to take it.
        dump_path directory{};
        struct stat directory_info {};
        if (errno != ENOENT || !dump_directory_of(path, directory) ||
            stat(directory.data(), &directory_info) != 0) {
            return dump_fail(error, "create", path, errno);
        }
        if (!S_ISDIR(directory_info.st_mode)) {
            return dump_fail(error, "create", path, ENOTDIR);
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
                return dump_fail(error, "write", path, errno);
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
            return dump_fail(error, "write", path, errno);
        }
    }
    if (S_ISDIR(info.st_mode)) {
        return dump_fail(error, "write", path, EISDIR);
    }
    const bool proc = std::strncmp(target.final_path.data(), "/proc/", 6) == 0;
    if (!S_ISREG(info.st_mode) || info.st_nlink > 1 || proc) {
        target.kind = dump_kind::in_place;
    }
    return true;
}
