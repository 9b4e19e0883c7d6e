// SPDX-License-Identifier: MIT
// boardreg's options, one row each: the parser's short string and long
// options, the synopsis and the help are all made from this table.
#pragma once

#include <array>
#include <cstddef>
#include <getopt.h>

enum class reg_option_action {
    help,
    version,
    device,
    output,
    timeout,
    ignore_status,
    trace,
    padded_answers
};

struct reg_option_row {
    char letter;          // the short form; 0 for none
    const char* name;     // the long form
    const char* argument; // as the help names it; null: the option takes none
    bool in_synopsis;     // among the options every board command takes
    reg_option_action action;
    const char* help; // lines after the first start with their own blanks
};

constexpr std::array<reg_option_row, 8> REG_OPTIONS{{
    {'h', "help", nullptr, false, reg_option_action::help, "print this help"},
    {0, "version", nullptr, false, reg_option_action::version, "print the version"},
    {'d', "device", "<path>", true, reg_option_action::device,
     "COM device to be used to access the concentrator board\n"
     "            => default path: /dev/ttyACM0"},
    {'o', "output", "<file>", false, reg_option_action::output,
     "write the dumped bytes to <file> as they are, not as a\n"
     "         listing (- for standard output)"},
    {'t', "timeout", "<ms>", true, reg_option_action::timeout,
     "give up on a command after <ms> milliseconds, from its\n"
     "         send to its answer (default 5000; 0 waits without limit)"},
    {'i', "ignore-status", nullptr, true, reg_option_action::ignore_status,
     "ignore the answers' status (by default a status other\n"
     "         than 1 fails)"},
    {0, "trace", nullptr, true, reg_option_action::trace,
     "write every record on the wire to standard error"},
    {0, "padded-answers", nullptr, false, reg_option_action::padded_answers,
     "take an answer to a write of any length: for a board\n"
     "         that pads its answers (by default a write's carries none)"},
}};

// What getopt_long returns for a row: its letter, or a number past any letter.
constexpr int reg_option_value(std::size_t row) {
    return REG_OPTIONS[row].letter != 0 ? REG_OPTIONS[row].letter : 256 + static_cast<int>(row);
}

constexpr std::array<option, REG_OPTIONS.size() + 1> reg_make_long_options() {
    std::array<option, REG_OPTIONS.size() + 1> options{};
    for (std::size_t row = 0; row < REG_OPTIONS.size(); ++row) {
        options[row] = {REG_OPTIONS[row].name,
                        REG_OPTIONS[row].argument != nullptr ? required_argument : no_argument,
                        nullptr, reg_option_value(row)};
    }
    options[REG_OPTIONS.size()] = {nullptr, 0, nullptr, 0};
    return options;
}

// ':' first: a missing argument is told apart from an unknown option.
constexpr std::array<char, 2 * REG_OPTIONS.size() + 2> reg_make_short_options() {
    std::array<char, 2 * REG_OPTIONS.size() + 2> letters{};
    std::size_t used = 0;
    letters[used++] = ':';
    for (const reg_option_row& row : REG_OPTIONS) {
        if (row.letter != 0) {
            letters[used++] = row.letter;
            if (row.argument != nullptr) {
                letters[used++] = ':';
            }
        }
    }
    return letters;
}

constexpr auto REG_LONG_OPTIONS = reg_make_long_options();
constexpr auto REG_SHORT_OPTIONS = reg_make_short_options();
