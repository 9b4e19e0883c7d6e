#include "dump_output.hpp"

#include "parse_number.hpp"
#include "write_all.hpp"

#include <array>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int MAX_SYMLINK_HOPS = 40;

// The temporary for the signal handler to remove: set once it exists.
std::array<char, PATH_MAX> pending_temporary{};
volatile sig_atomic_t temporary_pending = 0;

void remove_and_die(int signal) {
    if (temporary_pending != 0) {
        unlink(pending_temporary.data());
    }
    ::signal(signal, SIG_DFL);
    raise(signal);
}

void guard_with_signals(const std::string& temporary) {
    if (temporary.size() >= pending_temporary.size()) {
        return; // mkstemp would have refused such a path already
    }
    std::memcpy(pending_temporary.data(), temporary.c_str(), temporary.size() + 1);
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

std::string directory_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string name_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The descriptor that a name such as /dev/stdout or /dev/fd/3 stands for, or -1.
int named_descriptor(const std::string& path) {
    if (path == "/dev/stdout") {
        return STDOUT_FILENO;
    }
    if (path == "/dev/stderr") {
        return STDERR_FILENO;
    }
    for (const char* prefix : {"/dev/fd/", "/proc/self/fd/"}) {
        const std::size_t length = std::strlen(prefix);
        unsigned long fd = 0;
        if (path.compare(0, length, prefix) == 0 &&
            parse_number(path.c_str() + length, INT_MAX, fd)) {
            return static_cast<int>(fd);
        }
    }
    return -1;
}

// Follows symlinks to the file they end at, which need not exist yet. False
// when the chain loops or cannot be read.
bool follow_links(std::string& path) {
    for (int hop = 0; hop < MAX_SYMLINK_HOPS; ++hop) {
        struct stat info {};
        if (lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) {
            return true;
        }
        std::array<char, PATH_MAX> target{};
        const ssize_t size = readlink(path.c_str(), target.data(), target.size() - 1);
        if (size <= 0) {
            return false;
        }
        const std::string next(target.data(), static_cast<std::size_t>(size));
        if (next[0] == '/') {
            path = next;
        } else {
            path = directory_of(path).append("/").append(next);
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
    std::string resolved = path;
    if (!follow_links(resolved)) {
        return fail(error, "create", path, errno);
    }
    target.descriptor = named_descriptor(resolved);
    if (target.descriptor >= 0 || resolved.compare(0, 6, "/proc/") == 0) {
        target.in_place = target.descriptor < 0;
        return true;
    }
    struct stat info {};
    const bool exists = stat(resolved.c_str(), &info) == 0;
    if (exists && !S_ISREG(info.st_mode)) {
        target.in_place = true;
        return true;
    }
    target.final_path = resolved;
    target.temporary = directory_of(resolved) + "/." + name_of(resolved) + ".XXXXXX";
    target.temporary_fd = mkostemp(target.temporary.data(), O_CLOEXEC);
    if (target.temporary_fd < 0) {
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
    if (!written || !closed || rename(target.temporary.c_str(), target.final_path.c_str()) != 0) {
        const int reason = !written ? number : errno;
        dump_abandon(target);
        return fail(error, "write", target.path, reason);
    }
    target.temporary.clear();
    unguard();
    return true;
}

void dump_abandon(dump_target& target) {
    if (target.temporary_fd >= 0) {
        close(target.temporary_fd);
        target.temporary_fd = -1;
    }
    if (!target.temporary.empty()) {
        unlink(target.temporary.c_str());
        target.temporary.clear();
    }
    unguard();
}
