// SPDX-License-Identifier: MIT
// boardset: prints the board's settings block, or writes new values with -w
// unless the board already holds them.
#include "board_settings.hpp"
#include "standard_streams.hpp"
#include "stop_signals.hpp"

#include "printable_text.hpp"

#include <cstdio>
#include <cstdlib>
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

int usage_error() {
    fputs("ERROR: argument parsing use -h option for help\n", stderr);
    fputs(USAGE, stderr);
    return 1;
}

void say_getopt_error(const char* what, const char* program) {
    const char option[2] = {static_cast<char>(optopt), '\0'};
    fprintf(stderr, "%s: %s -- '%s'\n", boardlink::printable_name(program).c_str(), what,
            boardlink::printable_name(option).c_str());
}

// 0 to go on, 1 when the run must end with EXIT_USAGE. A -w value that is
// not what the usage says, and any word that is neither an option nor an
// option's value, end the run before the board is touched.
int parse_options(int argc, char** argv) {
    int option = 0;
    // getopt's own diagnostic, said here with the option escaped: a typed
    // control character never reaches the terminal as it is.
    opterr = 0;
    while ((option = getopt(argc, argv, ":hd:w:")) != -1) {
        switch (option) {
        case 'h':
            fputs(USAGE, stderr);
            return 1;
        case 'd':
            device_path = optarg;
            break;
        case 'w':
            write_requested = 1;
            if (!parse_write_values(optarg)) {
                return usage_error();
            }
            break;
        case ':':
            say_getopt_error("option requires an argument", argv[0]);
            return usage_error();
        default:
            say_getopt_error("invalid option", argv[0]);
            return usage_error();
        }
    }
    return optind < argc ? usage_error() : 0;
}

// A stop signal came: the link settled the line; close it and die of it.
void end_if_stopped() {
    const int signal = tool_stop_signal();
    if (signal == 0) {
        return;
    }
    if (board_link != nullptr) {
        (void)link_close(board_link);
        board_link = nullptr;
    }
    fflush(stdout);
    tool_die_of(signal);
}

// The link's options for the run: the library's defaults, the notice of a
// long wait for the device on standard error, and BOARDSET_PADDED_ANSWERS=1
// for a board that pads its answers (a write's may then carry bytes, the
// settings read's more than the block). The command line stays as it was;
// the variable is for the boards that need it.
link_options run_options() {
    link_options options{};
    options.size = sizeof(options);
    (void)link_options_now(&options);
    options.notice = stderr;
    const char* padded = getenv("BOARDSET_PADDED_ANSWERS");
    options.padded_answers = padded != nullptr && std::strcmp(padded, "1") == 0 ? 1 : 0;
    return options;
}

// Results that never reached standard output (a full disk, /dev/full) make
// the run a failure, said on standard error.
int finish(int status) {
    tool_writing_results();
    return tool_standard_output_arrived() ? status : EXIT_LINK_FAILURE;
}

int run(int argc, char** argv) {
    opt_ant = 0;
    opt_led_select = 0;
    opt_led_tx = 0;
    write_requested = 0;
    if (parse_options(argc, argv) != 0) {
        return EXIT_USAGE;
    }
    tool_catch_stop_signals();
    // One device lock for the whole run: configuring the line, the read, and
    // for -w the compare and the write, so that no other program changes the
    // board between the read and the write.
    const link_options options = run_options();
    if (link_open_held_with(&board_link, device_path, &options) == -1) {
        board_link = nullptr;
        end_if_stopped();
        printf("ERROR: FAIL TO CONNECT BOARD ON %s\n",
               boardlink::printable_name(device_path).c_str());
        return EXIT_LINK_FAILURE;
    }
    const int read = read_board_settings();
    end_if_stopped();
    if (read != 0) {
        // The link stays open: the process ends here anyway.
        printf("ERROR: FAIL TO READ OUT BOARD ON %s\n",
               boardlink::printable_name(device_path).c_str());
        return EXIT_LINK_FAILURE;
    }
    int written = 0;
    if (write_requested == 0) {
        print_settings();
    } else if (board_holds_requested()) {
        puts("same data as in flash -> do nothing");
    } else {
        // A failed write has printed its line; the run still closes the link,
        // and then fails: the board may not hold what was asked.
        written = write_board_settings();
        end_if_stopped();
    }
    tool_writing_results();
    const int closed = link_close(board_link);
    board_link = nullptr;
    end_if_stopped();
    if (closed == -1) {
        puts("ERROR: FAIL TO DISCONNECT BOARD");
        return EXIT_LINK_FAILURE;
    }
    return written == 0 ? 0 : EXIT_LINK_FAILURE;
}

} // namespace

int main(int argc, char** argv) {
    // No tool_hold_standard_streams here: boardset opens no file of its own,
    // and the link keeps each descriptor it holds above the standard
    // streams' numbers, so a stream the run was started without stays
    // closed, and output written to it fails as it should.
    return finish(run(argc, argv));
}
