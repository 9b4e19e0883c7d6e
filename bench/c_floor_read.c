/* SPDX-License-Identifier: MIT */
/* The floor of a whole boardset read: the same exchange with the same
 * emulator, in C and nothing else. Opens the device, makes it raw, sends the
 * settings read, reads until the answer's frame closes, prints the block and
 * closes. No escapes are handled: the emulator's default block needs none. */
#include <fcntl.h>
#include <stdio.h>
#include <termios.h>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc != 2) {
        return 2;
    }
    const int fd = open(argv[1], O_RDWR | O_NOCTTY | O_SYNC | O_CLOEXEC);
    if (fd < 0) {
        return 1;
    }
    struct termios tty;
    if (tcgetattr(fd, &tty) != 0) {
        return 1;
    }
    cfmakeraw(&tty);
    cfsetospeed(&tty, B115200);
    cfsetispeed(&tty, B115200);
    tty.c_cc[VMIN] = 1;
    tty.c_cc[VTIME] = 1;
    if (tcsetattr(fd, TCSANOW, &tty) != 0) {
        return 1;
    }
    static const unsigned char command[] = {0xC0, '1', 0, 0, 0, 0xC0};
    if (write(fd, command, sizeof command) != (ssize_t)sizeof command) {
        return 1;
    }
    unsigned char frame[64];
    size_t length = 0;
    int done = 0;
    while (!done) {
        unsigned char chunk[4096];
        const ssize_t got = read(fd, chunk, sizeof chunk);
        if (got <= 0) {
            return 1;
        }
        for (ssize_t i = 0; i < got && !done; ++i) {
            if (chunk[i] == 0xC0) {
                done = length > 0;
            } else if (length < sizeof frame) {
                frame[length++] = chunk[i];
            }
        }
    }
    if (length < 8) {
        return 1;
    }
    printf("datavalid: %u\nant: %u\nled select: %u\nled function: %u\n", frame[4], frame[5],
           frame[6], frame[7]);
    close(fd);
    puts("Note : USB port closed ");
    return 0;
}
