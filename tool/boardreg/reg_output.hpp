// SPDX-License-Identifier: MIT
// Everything boardreg writes: results on standard output, the note, errors
// and the help's refusals on standard error. A new output format goes here.
#pragma once

#include <cstddef>
#include <cstdint>

// The usage text the tables make (reg_usage).
void reg_print_help(const char* usage);
void reg_print_version();
// A refused command line: the message and where to look.
void reg_say_usage_error(const char* message);
// A line of its own on standard error (a local file's fault).
void reg_say_error(const char* message);

void reg_print_register(uint8_t value);
void reg_print_listing(const uint8_t* data, std::size_t size);
// The devices that may be boards, one a line; opens none of them.
void reg_print_boards();

// The link's failures, with the step that failed and the link's reason;
// `path` as typed (it is made printable here).
void reg_say_open_failed(const char* path);
void reg_say_register_failed(bool writing, uint8_t address, const char* path);
void reg_say_burst_failed(bool writing, std::size_t size, uint8_t address, const char* path);
void reg_say_close_failed();
// The note the closed link would print; the results go out before it, so
// that one pipe or file for both streams reads in order.
void reg_say_closed();

// Whether standard output took everything written to it (said if not).
bool reg_output_arrived();
