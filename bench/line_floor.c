/* SPDX-License-Identifier: MIT */
/* The floor of an exchange on a real line, in C and nothing else: a raw,
 * blocking descriptor, one write of the whole frame, reads until the answer's
 * frame closes. No lock, no flush, no decoding. */
#include "line_floor.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

int line_floor_open(const char* path) {
    const int fd = open(path, O_RDWR | O_NOCTTY | O_CLOEXEC);
    struct termios tty;
    if (fd < 0 || tcgetattr(fd, &tty) != 0) {
        return -1;
    }
    cfmakeraw(&tty);
    cfsetospeed(&tty, B115200);
    cfsetispeed(&tty, B115200);
    tty.c_cc[VMIN] = 1;
    tty.c_cc[VTIME] = 0;
    if (tcsetattr(fd, TCSANOW, &tty) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

int line_floor_exchange(int fd, const unsigned char* frame, size_t size) {
    while (size > 0) {
        const ssize_t sent = write(fd, frame, size);
        if (sent <= 0) {
            return -1;
        }
        frame += sent;
        size -= (size_t)sent;
    }
    size_t stored = 0;
    for (;;) {
        unsigned char chunk[4096];
        const ssize_t got = read(fd, chunk, sizeof chunk);
        if (got <= 0) {
            return -1;
        }
        for (ssize_t i = 0; i < got; ++i) {
            if (chunk[i] != 0xC0) {
                ++stored;
            } else if (stored > 0) {
                return 0; /* one answer a command: nothing follows it */
            }
        }
    }
}
