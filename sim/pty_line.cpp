// SPDX-License-Identifier: MIT
#include "pty_line.hpp"

#include "signal_waits.hpp"

#include "path_refusal.hpp"
#include "terminal_device.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

using namespace boardlink;

namespace {

// Bytes pass as they are, both ways: no echo, no line editing, no signals.
bool set_raw(int fd) {
    termios tty{};
    if (tcgetattr(fd, &tty) != 0) {
        return false;
    }
    cfmakeraw(&tty);
    return tcsetattr(fd, TCSANOW, &tty) == 0;
}

// How often a hung-up device is tried again: a replugged gadget is back
// within a second, and a sleeping emulator costs nothing meanwhile.
constexpr unsigned REOPEN_INTERVAL_MS = 50;
// A board's start after power-up: assumed short beside a host's replug.
constexpr unsigned POWER_UP_MS = 20;

// Linux's Unix 98 pseudo-terminal slaves, /dev/pts/N.
bool is_pty_slave(dev_t device) {
    return major(device) >= 136 && major(device) <= 143;
}

// The terminal at `path`, resolved as the tools resolve names; only a
// character device whose number is a terminal's is opened at all, so that
// a fifo, a file or another device given by mistake is never touched. -1
// with `why` (and `not_terminal` when the path can never be served).
int open_terminal(const char* path, std::string& why, bool& not_terminal) {
    path_holder held;
    path_reason_text reason{};
    const char* refusal = nullptr;
    if (!path_resolve_or_explain(path, held.place, path_last::follow, true, reason, refusal)) {
        why = refusal;
        not_terminal = errno == EPERM;
        return -1;
    }
    refusal = S_ISCHR(held.place.info.st_mode) ? path_terminal_refusal(held.place.info.st_rdev)
                                               : "not a terminal";
    if (refusal != nullptr) {
        why = refusal;
        not_terminal = true;
        return -1;
    }
    const int fd = path_open(held.place, O_RDWR | O_NONBLOCK);
    if (fd < 0) {
        why = strerror(errno);
        return -1;
    }
    // Served raw, the caller's own terminal would be left raw to its user.
    if (const char* own = path_own_terminal_refusal(fd); own != nullptr) {
        why = own;
        not_terminal = true;
        close(fd);
        return -1;
    }
    return fd;
}

} // namespace

bool sim_open_line(sim_line& line) {
    line.master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (line.master < 0 || grantpt(line.master) != 0 || unlockpt(line.master) != 0 ||
        ptsname_r(line.master, line.slave_path.data(), line.slave_path.size()) != 0) {
        return false;
    }
    line.slave = open(line.slave_path.data(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    return line.slave >= 0 && set_raw(line.slave);
}

bool sim_open_device(sim_line& line, const char* path, std::string& why, bool& not_terminal) {
    not_terminal = false;
    if (std::strlen(path) >= line.slave_path.size()) {
        why = "the path is too long";
        return false;
    }
    const int fd = open_terminal(path, why, not_terminal);
    if (fd < 0 && !not_terminal) {
        return false;
    }
    struct stat node {};
    if (fd >= 0 && fstat(fd, &node) != 0) {
        why = strerror(errno);
        close(fd);
        return false;
    }
    if (fd < 0 || isatty(fd) == 0) {
        if (fd >= 0) {
            close(fd);
            why = "not a terminal";
        }
        not_terminal = true;
        return false;
    }
    if (!set_raw(fd)) {
        why = strerror(errno);
        close(fd);
        return false;
    }
    line.master = fd;
    line.device_path = path;
    line.device_number = node.st_rdev;
    line.comes_back = !is_pty_slave(node.st_rdev);
    std::memcpy(line.slave_path.data(), path, std::strlen(path) + 1); // fits: checked above
    return true;
}

bool sim_reopen_device(sim_line& line) {
    if (line.master >= 0) {
        close(line.master);
        line.master = -1;
    }
    while (line.comes_back && !sim_stop_requested()) {
        sim_sleep(REOPEN_INTERVAL_MS);
        std::string why;
        bool never = false;
        const int fd = open_terminal(line.device_path, why, never);
        struct stat node {};
        if (fd >= 0 && fstat(fd, &node) == 0 && node.st_rdev == line.device_number && set_raw(fd)) {
            // A board back from a power loss has nothing the host sent before;
            // the gadget's driver keeps what came while the terminal was shut.
            tcflush(fd, TCIFLUSH);
            sim_sleep(POWER_UP_MS);
            tcflush(fd, TCIFLUSH);
            line.master = fd;
            return true;
        }
        if (fd >= 0) {
            close(fd);
        }
    }
    return false;
}

namespace {

// A running emulator holds a POSIX write lock on the terminal it serves
// (hosts take flock, which never meets it), on the one byte whose offset is
// the inode of its link: so a stale link whose terminal's number went to
// another emulator is told from the live link of that emulator. The pid of
// another process serving the terminal open as `terminal` through the link
// `link`, or 0.
pid_t served_by(int terminal, const struct stat& link) {
    struct flock probe {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    probe.l_start = static_cast<off_t>(link.st_ino & 0x7fffffffffffULL);
    probe.l_len = 1;
    const bool held = fcntl(terminal, F_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
    return held && probe.l_pid != getpid() ? probe.l_pid : 0;
}

// Marks the terminal as served through the link just made.
void mark_served(const sim_line& line, const path_place& place) {
    struct stat link {};
    if (fstatat(place.directory, place.name.data(), &link, AT_SYMLINK_NOFOLLOW) != 0) {
        return;
    }
    struct flock serving {};
    serving.l_type = F_WRLCK;
    serving.l_whence = SEEK_SET;
    serving.l_start = static_cast<off_t>(link.st_ino & 0x7fffffffffffULL);
    serving.l_len = 1;
    (void)fcntl(line.slave >= 0 ? line.slave : line.master, F_SETLK, &serving);
}

// Whether the existing link may be replaced; `why` when not. Its target is
// examined through the walk, as every name: never by a plain open.
bool may_replace(const path_place& place, std::string& why) {
    if (!S_ISLNK(place.info.st_mode)) {
        why = "it exists";
        return false;
    }
    if (place.info.st_uid != geteuid()) {
        why = "it is another user's link";
        return false;
    }
    std::array<char, PATH_MAX> points_to{};
    if (readlinkat(place.directory, place.name.data(), points_to.data(), points_to.size() - 1) <=
        0) {
        why = strerror(errno);
        return false;
    }
    // An emulator killed with SIGKILL leaves its link behind, pointing at
    // nothing or at a pseudo-terminal that may since have been handed out
    // again: such a link is ours to replace, nothing else is, and never the
    // link of an emulator still serving its terminal.
    path_holder target;
    const path_status status = path_resolve_from(place.directory, points_to.data(), target.place);
    const bool dangling = (status == path_status::failed && errno == ENOENT) ||
                          (status == path_status::resolved && !target.place.exists);
    if (dangling) {
        return true;
    }
    if (status != path_status::resolved || !S_ISCHR(target.place.info.st_mode) ||
        !is_pty_slave(target.place.info.st_rdev)) {
        why = "it exists";
        return false;
    }
    const int terminal = path_open(target.place, O_RDONLY | O_NONBLOCK);
    const pid_t other = terminal >= 0 ? served_by(terminal, place.info) : 0;
    if (terminal >= 0) {
        close(terminal);
    }
    if (other != 0) {
        why =
            "it is the link of the emulator with pid " + std::to_string(other) + ", still running";
        return false;
    }
    return true;
}

} // namespace

bool sim_make_link(sim_line& line, const char* path, std::string& why) {
    path_holder held;
    path_reason_text reason{};
    const char* refusal = nullptr;
    if (!path_resolve_or_explain(path, held.place, path_last::as_itself, false, reason, refusal)) {
        why = refusal;
        return false;
    }
    path_place& place = held.place;
    if (place.exists && !may_replace(place, why)) {
        return false;
    }
    if (place.exists && unlinkat(place.directory, place.name.data(), 0) != 0 && errno != ENOENT) {
        why = strerror(errno);
        return false;
    }
    if (symlinkat(line.slave_path.data(), place.directory, place.name.data()) != 0) {
        why = strerror(errno);
        return false;
    }
    mark_served(line, place);
    line.link_directory = place.directory;
    place.directory = -1; // kept, to remove the link by it
    line.link_name = place.name;
    return true;
}

void sim_remove_link(const sim_line& line) {
    if (line.link_directory < 0) {
        return;
    }
    std::array<char, 128> target{};
    const ssize_t size =
        readlinkat(line.link_directory, line.link_name.data(), target.data(), target.size() - 1);
    if (size > 0 && std::strcmp(target.data(), line.slave_path.data()) == 0) {
        unlinkat(line.link_directory, line.link_name.data(), 0);
    }
}

void sim_hang_up(sim_line& line) {
    close(line.master);
    line.master = -1;
}
