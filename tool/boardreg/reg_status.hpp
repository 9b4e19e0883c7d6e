// SPDX-License-Identifier: MIT
// boardreg's exit statuses, for scripts: one table feeds the statuses, the
// help and the status of each kind of link failure.
#pragma once

#include <boardlink/link.h>

#include <array>

enum reg_exit : int {
    REG_EXIT_DONE = 0,
    REG_EXIT_FILE = 1,    // a local file: load's source, dump -o, standard output
    REG_EXIT_USAGE = 2,   // the command line
    REG_EXIT_OPEN = 3,    // the device cannot be opened or configured
    REG_EXIT_LOCKED = 4,  // another program kept the device locked
    REG_EXIT_TIMEOUT = 5, // no answer, or no room for the command, in time
    REG_EXIT_HANGUP = 6,  // the device hung up or the line failed
    REG_EXIT_BOARD = 7,   // the board refused the command or answered malformed
};

struct reg_exit_row {
    reg_exit status;
    const char* meaning; // as the help says it
};

constexpr std::array<reg_exit_row, 8> REG_EXIT_STATUSES{{
    {REG_EXIT_DONE, "done"},
    {REG_EXIT_FILE, "a local file"},
    {REG_EXIT_USAGE, "the command line"},
    {REG_EXIT_OPEN, "the device cannot be opened"},
    {REG_EXIT_LOCKED, "it stayed locked"},
    {REG_EXIT_TIMEOUT, "no answer in time"},
    {REG_EXIT_HANGUP, "the device hung up"},
    {REG_EXIT_BOARD, "the board refused or answered malformed"},
}};

struct reg_failure_row {
    link_failure failure;
    reg_exit status;
};

// A stop signal (abandoned) ends the run by that signal before its status counts.
constexpr std::array<reg_failure_row, 9> REG_FAILURE_STATUSES{{
    {LINK_FAILURE_NONE, REG_EXIT_OPEN},
    {LINK_FAILURE_ARGUMENT, REG_EXIT_OPEN},
    {LINK_FAILURE_OPEN, REG_EXIT_OPEN},
    {LINK_FAILURE_LOCKED, REG_EXIT_LOCKED},
    {LINK_FAILURE_TIMEOUT, REG_EXIT_TIMEOUT},
    {LINK_FAILURE_HANGUP, REG_EXIT_HANGUP},
    {LINK_FAILURE_REFUSED, REG_EXIT_BOARD},
    {LINK_FAILURE_MALFORMED, REG_EXIT_BOARD},
    {LINK_FAILURE_ABANDONED, REG_EXIT_HANGUP},
}};

// The exit status for a kind of link failure.
constexpr reg_exit reg_status_of(link_failure failure) {
    for (const reg_failure_row& row : REG_FAILURE_STATUSES) {
        if (row.failure == failure) {
            return row.status;
        }
    }
    return REG_EXIT_HANGUP;
}
