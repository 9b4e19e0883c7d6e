// SPDX-License-Identifier: MIT
// boardsim: the concentrator board, emulated on a pseudo-terminal (or on a
// terminal it is given, such as a USB gadget's serial port).
//
// Prints the terminal's path as its first line of standard output, then reads
// command frames on its end and answers each as the board does, until
// SIGINT or SIGTERM. Options make it misbehave, so that the host's handling of
// a bad board can be tried without one.
#include "serve.hpp"
#include "signal_waits.hpp"

#include "printable_text.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Everything that can be checked before the line opens: 0, or the exit
// status after saying what is wrong.
int prepare(sim_run& run) {
    const char* flash = run.options.flash_path;
    std::string why;
    if (flash != nullptr && !sim_load_flash(flash, run.board.settings, why)) {
        fprintf(stderr, "boardsim: cannot load %s: %s\n", boardlink::printable_name(flash).c_str(),
                why.c_str());
        return 1;
    }
    if (flash != nullptr && !sim_flash_writable(flash, why)) {
        fprintf(stderr, "boardsim: cannot write %s: %s\n", boardlink::printable_name(flash).c_str(),
                why.c_str());
        return SIM_EXIT_USAGE;
    }
    if (!sim_open_records(run.records, run.options.log_path, run.options.violations_path,
                          run.options.log_limit, why)) {
        fprintf(stderr, "boardsim: %s\n", why.c_str());
        return 1;
    }
    return 0;
}

// The line: a pseudo-terminal of its own, or the terminal given with --line.
int open_line(sim_run& run) {
    if (run.options.line_path == nullptr) {
        if (sim_open_line(run.line)) {
            return 0;
        }
        fprintf(stderr, "boardsim: cannot open a pseudo-terminal: %s\n", strerror(errno));
        return 1;
    }
    std::string why;
    bool not_terminal = false;
    if (sim_open_device(run.line, run.options.line_path, why, not_terminal)) {
        return 0;
    }
    fprintf(stderr, "boardsim: cannot serve %s: %s\n",
            boardlink::printable_name(run.options.line_path).c_str(), why.c_str());
    return not_terminal ? SIM_EXIT_USAGE : 1;
}

} // namespace

int main(int argc, char** argv) {
    sim_run run;
    const sim_parse_result parsed = sim_parse_options(argc, argv, run.options);
    switch (parsed.outcome) {
    case sim_parse_outcome::help:
        fputs(sim_usage(), stdout);
        return fflush(stdout) == 0 ? 0 : 1;
    case sim_parse_outcome::version:
        puts("boardsim " BOARDSET_VERSION);
        return fflush(stdout) == 0 ? 0 : 1;
    case sim_parse_outcome::usage_error:
        // The reason quotes what was typed: escaped, as names are.
        fprintf(stderr, "boardsim: %s\n%s",
                boardlink::printable_name(parsed.reason.c_str()).c_str(), sim_usage());
        return SIM_EXIT_USAGE;
    case sim_parse_outcome::run:
        break;
    }
    run.board.settings = run.options.settings;
    if (const int failed = prepare(run); failed != 0) {
        return failed;
    }
    sim_install_stop_signals();
    if (const int failed = open_line(run); failed != 0) {
        return failed;
    }
    std::string why;
    if (run.options.link_path != nullptr && !sim_make_link(run.line, run.options.link_path, why)) {
        fprintf(stderr, "boardsim: cannot link %s: %s\n",
                boardlink::printable_name(run.options.link_path).c_str(), why.c_str());
        return 1;
    }
    // Whoever started the emulator learns the terminal only from this line.
    if (printf("%s\n", run.line.slave_path.data()) < 0 || fflush(stdout) != 0) {
        fprintf(stderr, "boardsim: cannot print the terminal's path: %s\n", strerror(errno));
        sim_remove_link(run.line);
        return 1;
    }

    sim_serve(run);

    sim_remove_link(run.line);
    if (!run.board.violations.empty()) {
        sim_report_violations(run);
    }
    if (run.line_gone) {
        // Whoever started it learns that it no longer serves anything.
        fprintf(stderr, "boardsim: %s is gone for good\n",
                boardlink::printable_name(run.line.device_path).c_str());
        return 1;
    }
    return 0;
}
