// SPDX-License-Identifier: MIT
#include "terminal_device.hpp"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/ioctl.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace boardlink {

namespace {

// Judges a character device by its number alone, and checks an already open descriptor against the
// caller's session. Pseudo-terminal majors are settled at once; other numbers go to sysfs, then to
// the driver list in proc when sysfs cannot tell, and last to a short table of fixed majors. Both
// public functions return null for acceptance and a constant string for refusal, so the caller
// frees nothing.
constexpr const char* NOT_A_TERMINAL = "not a terminal";
constexpr const char* CANNOT_TELL =
    "not a known terminal (neither /sys nor /proc is mounted to tell)";

// unknown means that the source could not be consulted, and it alone lets the next source be
// asked; other is a firm no.
enum class answer { terminal, other, unknown };

// Unix 98 pseudo-terminal slaves, /dev/pts/N.
bool pty_slave(unsigned major_number) {
    return major_number >= 136 && major_number <= 143;
}

answer from_sysfs(dev_t device, const char* sys_root) {
    std::array<char, 256> path{};
    snprintf(path.data(), path.size(), "%s/dev/char/%u:%u/subsystem", sys_root, major(device),
             minor(device));
    std::array<char, 256> target{};
    // readlink adds no terminator: the zeroed array and the byte held back supply it.
    const ssize_t size = readlink(path.data(), target.data(), target.size() - 1);
    if (size > 0) {
        // Only the link's last component counts: a target ending in "/class/tty" gives "tty".
        const char* base = std::strrchr(target.data(), '/');
        return std::strcmp(base != nullptr ? base + 1 : target.data(), "tty") == 0
                   ? answer::terminal
                   : answer::other;
    }
    // No entry for a number sysfs lists beside others: no device of any class.
    snprintf(path.data(), path.size(), "%s/dev/char", sys_root);
    return access(path.data(), F_OK) == 0 ? answer::other : answer::unknown;
}

// Skips one blank-separated field and the blanks after it.
const char* skip_field(const char* at) {
    at += std::strspn(at, " \t");
    at += std::strcspn(at, " \t");
    return at + std::strspn(at, " \t");
}

// One line, as "acm  /dev/ttyACM  166 0-255 serial": whether it names the device's driver.
bool driver_line_covers(const char* line, dev_t device) {
    // Skips the driver's name and its device path, so that `at` stands on the major.
    const char* at = skip_field(skip_field(line));
    char* end = nullptr;
    const unsigned long major_number = std::strtoul(at, &end, 10);
    if (end == at || major_number != major(device)) {
        return false;
    }
    at = end + std::strspn(end, " \t");
    const unsigned long first = std::strtoul(at, &end, 10);
    if (end == at) {
        return false;
    }
    // A lone minor is a range of one: "5 0" covers only 5:0, while "4 64-95" covers 4:70, since 64
    // <= 70 <= 95.
    unsigned long last = first;
    if (*end == '-') {
        at = end + 1;
        last = std::strtoul(at, &end, 10);
        if (end == at) {
            return false;
        }
    }
    return minor(device) >= first && minor(device) <= last;
}

answer from_proc(dev_t device, const char* proc_root) {
    std::array<char, 256> path{};
    snprintf(path.data(), path.size(), "%s/tty/drivers", proc_root);
    FILE* drivers = fopen(path.data(), "re");
    if (drivers == nullptr) {
        return answer::unknown;
    }
    // Once the list opens, finding no match means other, not unknown, so the fixed majors are not
    // tried.
    answer found = answer::other;
    std::array<char, 256> line{};
    while (found == answer::other && fgets(line.data(), line.size(), drivers) != nullptr) {
        if (driver_line_covers(line.data(), device)) {
            found = answer::terminal;
        }
    }
    fclose(drivers);
    return found;
}

// Majors that Linux's devices list reserves for serial terminals.
bool fixed_serial_major(dev_t device) {
    switch (major(device)) {
    case 4:   // the consoles and ttyS
    case 166: // ttyACM
    case 188: // ttyUSB
    case 204: // low-density serial ports (ttyAMA, ttySAC, ...)
        return true;
    case 5: // /dev/tty, /dev/console, /dev/ptmx
        return minor(device) <= 2;
    default:
        return false;
    }
}

} // namespace

// Pseudo-terminal slaves must be taken first, because from_sysfs answers other for a number
// without an entry when its directory exists.
const char* path_terminal_refusal(dev_t device, const char* sys_root, const char* proc_root) {
    if (pty_slave(major(device))) {
        return nullptr;
    }
    answer known = from_sysfs(device, sys_root);
    if (known == answer::unknown) {
        known = from_proc(device, proc_root);
    }
    switch (known) {
    case answer::terminal:
        return nullptr;
    case answer::other:
        return NOT_A_TERMINAL;
    case answer::unknown:
        break;
    }
    // Reached only when neither source could answer.
    return fixed_serial_major(device) ? nullptr : CANNOT_TELL;
}

// TIOCGSID succeeds only on the caller's controlling terminal, so a failure also gives null: the
// descriptor is then not the caller's own terminal.
const char* path_own_terminal_refusal(int fd) {
    pid_t session = 0;
    if (ioctl(fd, TIOCGSID, &session) == 0 && session == getsid(0)) {
        return "it is this program's own terminal";
    }
    return nullptr;
}

} // namespace boardlink
