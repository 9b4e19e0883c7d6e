// SPDX-License-Identifier: MIT
// boardreg: the board's registers and burst memory, for people and scripts.
#include "board_list.hpp"
#include "dump_output.hpp"
#include "hexdump.hpp"
#include "load_source.hpp"
#include "reg_args.hpp"
#include "standard_streams.hpp"
#include "stop_signals.hpp"

#include "printable_text.hpp"
#include <boardlink/link.hpp>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

using namespace boardlink;

namespace {

// What failed, for scripts: see the README's table.
constexpr int EXIT_FILE = 1;    // a local file: load's source, dump -o, standard output
constexpr int EXIT_USAGE = 2;   // the command line
constexpr int EXIT_OPEN = 3;    // the device cannot be opened or configured
constexpr int EXIT_LOCKED = 4;  // another program kept the device locked
constexpr int EXIT_TIMEOUT = 5; // no answer, or no room for the command, in time
constexpr int EXIT_HANGUP = 6;  // the device hung up or the line failed
constexpr int EXIT_BOARD = 7;   // the board refused the command or answered malformed

// One burst's worth of data, for dump and load alike.
std::array<uint8_t, LINK_BURST_MAX + 1> burst_data;

int usage_error(const char* message) {
    fprintf(stderr, "%s\nTry 'boardreg --help'.\n", message);
    return EXIT_USAGE;
}

int file_error(const char* message) {
    fprintf(stderr, "%s\n", message);
    return EXIT_FILE;
}

// The exit status for the link's last failure.
int status_of_failure() {
    switch (link_last_failure()) {
    case LINK_FAILURE_LOCKED:
        return EXIT_LOCKED;
    case LINK_FAILURE_TIMEOUT:
        return EXIT_TIMEOUT;
    case LINK_FAILURE_REFUSED:
    case LINK_FAILURE_MALFORMED:
        return EXIT_BOARD;
    case LINK_FAILURE_NONE:
    case LINK_FAILURE_ARGUMENT:
    case LINK_FAILURE_OPEN:
        return EXIT_OPEN;
    case LINK_FAILURE_HANGUP:
    case LINK_FAILURE_ABANDONED: // a signal: the run dies of it before this counts
        return EXIT_HANGUP;
    }
    return EXIT_HANGUP;
}

// Talks to the board; 0, or -1 after printing which step failed and why.
int run_transfer(link_handle link, const reg_request& request, std::size_t load_size) {
    const printable_name shown_path(request.device_path);
    const char* path = shown_path.c_str();
    switch (request.command) {
    case reg_command::get: {
        uint8_t value = 0;
        if (link_read_register(link, request.address, &value) != 0) {
            fprintf(stderr, "ERROR: FAIL TO READ REGISTER 0x%02x ON %s: %s\n", request.address,
                    path, link_last_error());
            return -1;
        }
        printf("0x%02x\n", value);
        return 0;
    }
    case reg_command::set:
        if (link_write_register(link, request.address, request.value) != 0) {
            fprintf(stderr, "ERROR: FAIL TO WRITE REGISTER 0x%02x ON %s: %s\n", request.address,
                    path, link_last_error());
            return -1;
        }
        return 0;
    case reg_command::dump:
        if (link_read_burst(link, request.address, burst_data.data(), request.count) != 0) {
            fprintf(stderr, "ERROR: FAIL TO READ %u BYTES AT 0x%02x ON %s: %s\n", request.count,
                    request.address, path, link_last_error());
            return -1;
        }
        if (request.file == nullptr) {
            hexdump_write(stdout, burst_data.data(), request.count);
        }
        return 0;
    case reg_command::load:
        if (link_write_burst(link, request.address, burst_data.data(),
                             static_cast<uint16_t>(load_size)) != 0) {
            fprintf(stderr, "ERROR: FAIL TO WRITE %zu BYTES AT 0x%02x ON %s: %s\n", load_size,
                    request.address, path, link_last_error());
            return -1;
        }
        return 0;
    case reg_command::list:
        return 0; // handled before the link opens
    }
    return -1;
}

// Output that never arrived is a failure: 0, or EXIT_FILE after saying why
// on standard error.
int check_standard_output() {
    return tool_standard_output_arrived() ? 0 : EXIT_FILE;
}

// The link is quiet (its lines would be mixed into the results): the closed
// note goes to standard error here.
void say_closed() {
    fprintf(stderr, "%s\n", LINK_CLOSED_NOTE);
}

// A stop signal came: the link settled the line; close it and die of it.
void end_if_stopped(link_handle link) {
    const int signal = tool_stop_signal();
    if (signal == 0) {
        return;
    }
    if (link != nullptr && link_close(link) == 0) {
        say_closed();
    }
    fflush(stdout);
    tool_die_of(signal);
}

// Prints the devices that may be boards, one a line; opens none of them.
int list_boards() {
    (void)board_list("/dev", "/sys", board_print_row, stdout);
    return check_standard_output();
}

// Reads what a load sends, before the board is touched: 0, or EXIT_FILE
// after saying why.
int read_load_source(const reg_request& request, std::size_t& size) {
    reg_error_text error{};
    if (!load_read(request.file, request.timeout_ms, burst_data.data(), burst_data.size(), size,
                   error)) {
        return file_error(error.data());
    }
    if (size > LINK_BURST_MAX || size == 0) {
        snprintf(error.data(), error.size(),
                 size == 0 ? "ERROR: '%.128s' is empty"
                           : "ERROR: '%.128s' holds more than 65535 bytes",
                 printable_name(request.file).c_str());
        return file_error(error.data());
    }
    return 0;
}

// The link's settings for this run: standard output carries the results
// alone, so the link's lines go to standard error, said here.
void set_up_link(const reg_request& request) {
    link_set_timeout(request.timeout_ms);
    link_set_status_check(request.status_check ? 1 : 0);
    link_set_quiet(1);
    link_set_notice(stderr);
    if (request.trace) {
        link_set_trace(stderr);
    }
}

// Opens the board, transfers, delivers a dump, closes: the run's status.
int run_on_board(const reg_request& request, std::size_t load_size, const dump_target* dump) {
    link_handle link = nullptr;
    // One transfer: the lock taken to configure the line is kept for it.
    if (link_open_held(&link, request.device_path) != 0) {
        tool_writing_results();
        end_if_stopped(nullptr);
        fprintf(stderr, "ERROR: FAIL TO CONNECT BOARD ON %s: %s\n",
                printable_name(request.device_path).c_str(), link_last_error());
        (void)check_standard_output();
        return status_of_failure();
    }
    int status = run_transfer(link, request, load_size) == 0 ? 0 : status_of_failure();
    tool_writing_results();
    end_if_stopped(link);
    reg_error_text error{};
    if (dump != nullptr) {
        // Other programs need not wait while the file is written.
        (void)link_release(link);
    }
    if (dump != nullptr && status == 0 &&
        !dump_deliver(*dump, burst_data.data(), request.count, request.timeout_ms, link, error)) {
        fprintf(stderr, "%s\n", error.data());
        status = EXIT_FILE;
    }
    const int closed = link_close(link);
    end_if_stopped(nullptr);
    if (closed != 0) {
        fprintf(stderr, "ERROR: FAIL TO DISCONNECT BOARD: %s\n", link_last_error());
        status = status != 0 ? status : EXIT_HANGUP;
    } else {
        say_closed();
    }
    const int output = check_standard_output();
    return status != 0 ? status : output;
}

} // namespace

int main(int argc, char** argv) {
    tool_hold_standard_streams();
    reg_request request;
    reg_error_text error{};
    switch (reg_parse_args(argc, argv, request, error)) {
    case reg_parse_result::help:
        fputs(reg_usage(), stdout);
        return check_standard_output();
    case reg_parse_result::version:
        puts("boardreg " BOARDSET_VERSION);
        return check_standard_output();
    case reg_parse_result::error:
        return usage_error(error.data());
    case reg_parse_result::run:
        break;
    }
    if (request.command == reg_command::list) {
        return list_boards();
    }
    // Everything that can be checked here is, before the board is touched.
    std::size_t load_size = 0;
    if (request.command == reg_command::load) {
        if (const int failed = read_load_source(request, load_size); failed != 0) {
            return failed;
        }
    }
    const bool to_file = request.command == reg_command::dump && request.file != nullptr;
    dump_target dump;
    if (to_file && !dump_prepare(request.file, dump, error)) {
        return file_error(error.data());
    }
    set_up_link(request);
    tool_catch_stop_signals();
    return run_on_board(request, load_size, to_file ? &dump : nullptr);
}
