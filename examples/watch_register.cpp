// SPDX-License-Identifier: MIT
// Watches one register of the board, printing its value once a period, and
// follows the board across an unplug and replug.
//
//   watch_register /dev/serial/by-id/usb-...-if00 0x10 500
//
// The pattern for a long-running client of a USB board:
// - open the board by its stable name (/dev/serial/by-id/...), not ttyACM0:
//   the number is handed out anew at each plug;
// - on a failure, close the link at once: a descriptor still held while the
//   board comes back makes the kernel give it the next name (ttyACM1);
// - wait for the name to come back and open it again (the driver forgets the
//   line's settings on unplug; link_open sets them again).
#include <boardlink/link.hpp>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <unistd.h>

namespace {

volatile sig_atomic_t stopping = 0;

void stop(int) {
    stopping = 1;
    link_abandon(); // ends a wait for an answer at once
}

void sleep_ms(long ms) {
    timespec pause{ms / 1000, (ms % 1000) * 1000000};
    nanosleep(&pause, nullptr);
}

// Opens the board, trying again every period until it is there.
link_handle open_when_there(const char* path, long period_ms) {
    link_handle link = nullptr;
    while (stopping == 0 && link_open(&link, path) != 0) {
        sleep_ms(period_ms);
    }
    return link;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        fprintf(stderr, "usage: watch_register <device> <addr> <period-ms>\n");
        return 1;
    }
    const char* path = argv[1];
    const auto address = static_cast<uint8_t>(strtoul(argv[2], nullptr, 0));
    const long period_ms = strtol(argv[3], nullptr, 0);
    if (period_ms <= 0) {
        fprintf(stderr, "watch_register: the period is a number of milliseconds above 0\n");
        return 1;
    }
    struct sigaction action {};
    action.sa_handler = stop;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    setvbuf(stdout, nullptr, _IOLBF, 0);
    // The link's open and close notes would crowd the values out.
    link_set_quiet(1);
    // A board that stops answering is a board lost, as one that is unplugged.
    link_set_timeout(static_cast<int>(period_ms) + 1000);

    link_handle link = open_when_there(path, period_ms);
    while (stopping == 0) {
        uint8_t value = 0;
        if (link_read_register(link, address, &value) == 0) {
            printf("register 0x%02x: 0x%02x\n", address, value);
            sleep_ms(period_ms);
            continue;
        }
        if (stopping != 0) {
            break;
        }
        printf("lost the board: %s\n", link_last_error());
        link_close(link);
        link = open_when_there(path, period_ms);
        if (link != nullptr) {
            printf("the board is back\n");
        }
    }
    if (link != nullptr) {
        link_close(link);
    }
    return 0;
}
