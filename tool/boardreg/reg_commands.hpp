// SPDX-License-Identifier: MIT
// boardreg's subcommands, one row each: its name and usage, the parser of
// its operands, and its run on the board with what it prints. Adding a
// subcommand is adding a row (and its reg_command).
#pragma once

#include "reg_request.hpp"

#include <boardlink/link.h>

#include <array>
#include <cstddef>
#include <cstdint>

// What a subcommand's run works with.
struct reg_run {
    link_handle link; // null for a subcommand that opens no board
    const reg_request& request;
    uint8_t* data;         // one burst's worth: dump's bytes, load's source
    std::size_t load_size; // load: the bytes read from its source
};

struct reg_subcommand {
    const char* name;
    reg_command command;
    int operands;
    const char* synopsis;
    const char* help; // lines after the first start with the column's blanks
    bool opens_board;
    // The operands, checked into the request; `run` when they are all good.
    reg_parse_result (*parse)(char** operands, reg_request& request, reg_error_text& error);
    // Does the work and prints its results; false after saying what failed.
    bool (*run)(const reg_run& run);
};

// In the order the usage shows them; list, which opens no board, last.
extern const std::array<reg_subcommand, 5> REG_SUBCOMMANDS;

// The row named `name`, or null.
const reg_subcommand* reg_find_subcommand(const char* name);
// The row of `command`.
const reg_subcommand& reg_subcommand_of(reg_command command);
