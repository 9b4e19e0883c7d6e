// SPDX-License-Identifier: MIT
// boardreg: the board's registers and burst memory, for people and scripts.
// The subcommands are rows of reg_commands; this is the run around them.
#include "dump_output.hpp"
#include "load_source.hpp"
#include "reg_args.hpp"
#include "reg_commands.hpp"
#include "reg_output.hpp"
#include "reg_status.hpp"
#include "standard_streams.hpp"
#include "stop_signals.hpp"

#include "printable_text.hpp"
#include <boardlink/link.h>

#include <array>
#include <cstdio>

using namespace boardlink;

namespace {

// One burst's worth of data, for dump and load alike.
std::array<uint8_t, LINK_BURST_MAX + 1> burst_data;

// Output that never arrived is a failure: 0, or REG_EXIT_FILE after saying
// why on standard error.
int check_standard_output() {
    return reg_output_arrived() ? REG_EXIT_DONE : REG_EXIT_FILE;
}

int status_of_failure() {
    return reg_status_of(link_last_failure());
}

// A stop signal came: the link settled the line; close it and die of it.
void end_if_stopped(link_handle link) {
    const int signal = tool_stop_signal();
    if (signal == 0) {
        return;
    }
    if (link != nullptr && link_close(link) == 0) {
        reg_say_closed();
    }
    fflush(stdout);
    tool_die_of(signal);
}

// Reads what a load sends, before the board is touched: 0, or REG_EXIT_FILE
// after saying why.
int read_load_source(const reg_request& request, std::size_t& size) {
    reg_error_text error{};
    if (!load_read(request.file, request.timeout_ms, burst_data.data(), burst_data.size(), size,
                   error)) {
        reg_say_error(error.data());
        return REG_EXIT_FILE;
    }
    if (size > LINK_BURST_MAX || size == 0) {
        snprintf(error.data(), error.size(),
                 size == 0 ? "ERROR: '%.128s' is empty"
                           : "ERROR: '%.128s' holds more than %u bytes",
                 printable_name(request.file).c_str(), static_cast<unsigned>(LINK_BURST_MAX));
        reg_say_error(error.data());
        return REG_EXIT_FILE;
    }
    return 0;
}

// The link's options for this run, from the command line: standard output
// carries the results alone, so the link's lines go to standard error,
// said here.
link_options options_of(const reg_request& request) {
    link_options options{};
    options.size = sizeof(options);
    (void)link_options_now(&options);
    options.timeout_ms = request.timeout_ms;
    options.status_check = request.status_check ? 1 : 0;
    options.quiet = 1;
    options.notice = stderr;
    options.trace = request.trace ? stderr : nullptr;
    options.padded_answers = request.padded_answers ? 1 : 0;
    return options;
}

// Opens the board, runs the subcommand, delivers a dump, closes: the run's status.
int run_on_board(const reg_subcommand& subcommand, const reg_request& request,
                 std::size_t load_size, const dump_target* dump) {
    link_handle link = nullptr;
    // One transfer: the lock taken to configure the line is kept for it.
    const link_options options = options_of(request);
    if (link_open_held_with(&link, request.device_path, &options) != 0) {
        tool_writing_results();
        end_if_stopped(nullptr);
        reg_say_open_failed(request.device_path);
        (void)check_standard_output();
        return status_of_failure();
    }
    const reg_run run{link, request, burst_data.data(), load_size};
    int status = subcommand.run(run) ? REG_EXIT_DONE : status_of_failure();
    tool_writing_results();
    end_if_stopped(link);
    reg_error_text error{};
    if (dump != nullptr) {
        // Other programs need not wait while the file is written.
        (void)link_release(link);
    }
    if (dump != nullptr && status == 0 &&
        !dump_deliver(*dump, burst_data.data(), request.count, request.timeout_ms, link, error)) {
        reg_say_error(error.data());
        status = REG_EXIT_FILE;
    }
    const int closed = link_close(link);
    end_if_stopped(nullptr);
    if (closed != 0) {
        reg_say_close_failed();
        status = status != 0 ? status : REG_EXIT_HANGUP;
    } else {
        reg_say_closed();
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
        reg_print_help(reg_usage());
        return check_standard_output();
    case reg_parse_result::version:
        reg_print_version();
        return check_standard_output();
    case reg_parse_result::error:
        reg_say_usage_error(error.data());
        return REG_EXIT_USAGE;
    case reg_parse_result::run:
        break;
    }
    const reg_subcommand& subcommand = reg_subcommand_of(request.command);
    if (!subcommand.opens_board) {
        (void)subcommand.run(reg_run{nullptr, request, burst_data.data(), 0});
        return check_standard_output();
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
        reg_say_error(error.data());
        return REG_EXIT_FILE;
    }
    tool_catch_stop_signals();
    return run_on_board(subcommand, request, load_size, to_file ? &dump : nullptr);
}
