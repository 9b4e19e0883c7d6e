// SPDX-License-Identifier: MIT
// The settings tool's run state, its two board commands and what it does
// with the settings block.
#pragma once

#include <boardlink/link.hpp>

#include <cstdint>

extern const char* device_path;
extern uint32_t opt_ant;
extern uint32_t opt_led_select;
extern uint32_t opt_led_tx;
extern int write_requested;
extern link_handle board_link;
extern command_record settings_command;
extern answer_record settings_answer;

// The settings block: the first four payload bytes of the read answer.
constexpr std::size_t SETTINGS_DATAVALID = 0;
constexpr std::size_t SETTINGS_ANT = 1;
constexpr std::size_t SETTINGS_LED_SELECT = 2;
constexpr std::size_t SETTINGS_LED_FUNCTION = 3;
constexpr std::size_t SETTINGS_BLOCK_SIZE = 4;

// Reads the block into settings_answer. 0 when the board answered with status 1
// and the whole block; otherwise prints "ERROR: FAIL TO SEND COMMAND" and -1.
int read_board_settings();

// Writes the low 8 bits of opt_ant, opt_led_select and opt_led_tx. 0 when the
// board answered (its status is not examined); otherwise prints
// "ERROR: FAIL TO SEND COMMAND" (not when a stop signal ended it) and -1.
int write_board_settings();

// Whether the block read holds exactly the requested values and is valid.
bool board_holds_requested();

// Prints the block read, one "name: value" line per byte.
void print_settings();

// Parses a -w argument into the requested values: one to three decimal
// numbers from 0 to 255 separated by single commas, each read as "%u" reads
// it (white space and one '+' may come first). A number not given keeps its
// value. False, changing nothing, for a sign '-', an empty field, a fourth
// number, a number over 255 or anything after the last number.
bool parse_write_values(const char* text);
