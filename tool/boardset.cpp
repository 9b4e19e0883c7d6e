// SPDX-License-Identifier: MIT
// boardset: prints the board's settings block, or writes new values with -w
// unless the board already holds them.
#include "board_settings.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace {

constexpr const char* USAGE = "Available options:\n"
                              " -h print this help\n"
                              " -d <path> COM device to be used to access the concentrator board\n"
                              "            => default path: /dev/ttyACM0\n"
                              " -w <ant>,<led_select>,<led_tx>\n"
                              "  where <ant>        [0|1] internal(0) or external (1) antenna\n"
                              "        <led_select> [0|1] use LED_WWAN (0) or LED_WPAN (1)\n"
                              "        <led_tx>     [0|1] LED on TX (0) or via GPIO (1)\n"
                              " without -w parameter: Just print out the current values.\n";

constexpr int EXIT_USAGE = 1;
constexpr int EXIT_LINK_FAILURE = -1;

void print_usage() {
    fputs(USAGE, stderr);
}

// 0 to go on, 1 when the run must end with EXIT_USAGE.
int parse_options(int argc, char** argv) {
    int option = 0;
    while ((option = getopt(argc, argv, "hd:w:")) != -1) {
        switch (option) {
        case 'h':
            print_usage();
            return 1;
        case 'd':
            device_path = optarg;
            break;
        case 'w':
            write_requested = 1;
            // Neither the count of numbers nor their ranges are checked.
            // NOLINTNEXTLINE(cert-err34-c): a number that is not there keeps its value
            (void)sscanf(optarg, "%u,%u,%u", &opt_ant, &opt_led_select, &opt_led_tx);
            break;
        default:
            fputs("ERROR: argument parsing use -h option for help\n", stderr);
            print_usage();
            return 1;
        }
    }
    return 0;
}

bool board_holds_requested() {
    const auto& block = settings_answer.payload;
    return block[SETTINGS_DATAVALID] != 0 && block[SETTINGS_ANT] == opt_ant &&
           block[SETTINGS_LED_SELECT] == opt_led_select &&
           block[SETTINGS_LED_FUNCTION] == opt_led_tx;
}

void print_settings() {
    const auto& block = settings_answer.payload;
    printf("datavalid: %u\n", static_cast<unsigned>(block[SETTINGS_DATAVALID]));
    printf("ant: %u\n", static_cast<unsigned>(block[SETTINGS_ANT]));
    printf("led select: %u\n", static_cast<unsigned>(block[SETTINGS_LED_SELECT]));
    printf("led function: %u\n", static_cast<unsigned>(block[SETTINGS_LED_FUNCTION]));
}

// Results that never reached standard output (a full disk, /dev/full) make
// the run a failure, said on standard error.
int finish(int status) {
    errno = 0;
    if (fflush(stdout) == 0 && ferror(stdout) == 0) {
        return status;
    }
    fprintf(stderr, "ERROR: cannot write standard output: %s\n",
            strerror(errno != 0 ? errno : EIO));
    return EXIT_LINK_FAILURE;
}

int run(int argc, char** argv) {
    opt_ant = 0;
    opt_led_select = 0;
    opt_led_tx = 0;
    write_requested = 0;
    if (parse_options(argc, argv) != 0) {
        return EXIT_USAGE;
    }
    if (link_open(&board_link, device_path) == -1) {
        printf("ERROR: FAIL TO CONNECT BOARD ON %s\n", device_path);
        return EXIT_LINK_FAILURE;
    }
    if (read_board_settings() != 0) {
        // The link stays open: the process ends here anyway.
        printf("ERROR: FAIL TO READ OUT BOARD ON %s\n", device_path);
        return EXIT_LINK_FAILURE;
    }
    if (write_requested == 0) {
        print_settings();
    } else if (board_holds_requested()) {
        puts("same data as in flash -> do nothing");
    } else {
        // A failed write has printed its line; the run still closes and succeeds.
        (void)write_board_settings();
    }
    if (link_close(board_link) == -1) {
        puts("ERROR: FAIL TO DISCONNECT BOARD");
        return EXIT_LINK_FAILURE;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    return finish(run(argc, argv));
}
