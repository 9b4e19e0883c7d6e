// SPDX-License-Identifier: MIT
#include "line_settings.hpp"

#include <cstddef>
#include <sys/ioctl.h>

namespace boardlink {

namespace {

// Input flags that change or drop bytes on their way in, whoever set them: a
// raw line clears them all. The first five are the classic raw-mode set.
constexpr tcflag_t INPUT_FLAGS_CLASSIC = IGNBRK | ICRNL | IXON | IXANY | IXOFF;
#ifdef __linux__
static_assert(INPUT_FLAGS_CLASSIC == 0x1D01);
#endif
#ifdef IUCLC
constexpr tcflag_t INPUT_FLAG_IUCLC = IUCLC;
#else
constexpr tcflag_t INPUT_FLAG_IUCLC = 0;
#endif
constexpr tcflag_t INPUT_FLAGS_CLEARED = INPUT_FLAGS_CLASSIC | ISTRIP | INLCR | IGNCR | BRKINT |
                                         PARMRK | INPCK | IMAXBEL | INPUT_FLAG_IUCLC;
constexpr tcflag_t OUTPUT_FLAGS_CLEARED = OPOST | NL1 | CR2 | TABDLY;
#ifdef __linux__
static_assert(OUTPUT_FLAGS_CLEARED == 0x1D01);
#endif
// Hardware flow control stops all output on an adapter without RTS/CTS wired.
#ifdef CRTSCTS
constexpr tcflag_t CONTROL_FLAGS_CLEARED = PARENB | CSTOPB | CSIZE | CRTSCTS;
#else
constexpr tcflag_t CONTROL_FLAGS_CLEARED = PARENB | CSTOPB | CSIZE;
#endif

constexpr cc_t ATTRIBUTES_VTIME = 50; // tenths of a second
constexpr cc_t BLOCKING_VTIME = 1;    // tenths of a second

// Raw 8N1 at `speed`, clearing every flag that changes or drops bytes.
void make_raw(termios& tty, speed_t speed) {
    cfsetospeed(&tty, speed);
    cfsetispeed(&tty, speed);
    tty.c_cflag &= ~CONTROL_FLAGS_CLEARED;
    tty.c_cflag |= CS8 | CREAD | CLOCAL;
    tty.c_iflag &= ~INPUT_FLAGS_CLEARED;
    tty.c_oflag &= ~OUTPUT_FLAGS_CLEARED;
    tty.c_lflag = 0;
}

// Applies `tty` at once. tcsetattr reads the settings back after setting
// them, to catch a pseudo-terminal's silently ignored c_cflag; the link sets
// only flags every terminal takes, so where the C library's termios begins
// with the kernel's own layout it is one TCSETS.
int set_now(int fd, const termios& tty) {
#if defined(__linux__) && defined(TCSETS)
    if constexpr (offsetof(termios, c_cc) == 17 && NCCS >= 19) {
        return ioctl(fd, TCSETS, &tty) == 0 ? 0 : -1;
    }
#endif
    return tcsetattr(fd, TCSANOW, &tty) == 0 ? 0 : -1;
}

// Makes `tty` raw at `speed` when `raw`, sets VMIN and VTIME, and applies
// it at once.
int apply_line(int fd, termios tty, bool raw, speed_t speed, cc_t min_bytes, cc_t tenths) {
    if (raw) {
        make_raw(tty, speed);
    }
    tty.c_cc[VMIN] = min_bytes;
    tty.c_cc[VTIME] = tenths;
    return set_now(fd, tty);
}

// Reads the line's settings, then applies them as apply_line does.
int set_line(int fd, bool raw, speed_t speed, cc_t min_bytes, cc_t tenths) {
    termios tty{};
    if (tcgetattr(fd, &tty) != 0) {
        return -1;
    }
    return apply_line(fd, tty, raw, speed, min_bytes, tenths);
}

} // namespace

int line_configure(int fd, const termios& settings) {
    return apply_line(fd, settings, true, B115200, 1, BLOCKING_VTIME);
}

int serial_set_attributes(int fd, speed_t speed) {
    return set_line(fd, true, speed, 0, ATTRIBUTES_VTIME);
}

int serial_set_blocking(int fd, cc_t min_bytes) {
    return set_line(fd, false, B0, min_bytes, BLOCKING_VTIME);
}

} // namespace boardlink
