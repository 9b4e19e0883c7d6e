// SPDX-License-Identifier: MIT
#include "reg_output.hpp"

#include "board_list.hpp"
#include "hexdump.hpp"
#include "standard_streams.hpp"

#include "printable_text.hpp"
#include <boardlink/link.h>

#include <cstdio>

using namespace boardlink;

// Writes results to standard output and failures to standard error. The functions that report a
// link failure take its reason from link_last_error() when they run, so they belong right after
// the step that failed. Text typed by the user passes through printable_name on its way into the
// link messages.
void reg_print_help(const char* usage) {
    fputs(usage, stdout);
}

void reg_print_version() {
    puts("boardreg " BOARDSET_VERSION);
}

// A usage error quotes what was typed: escaped, as names are, so that no
// operand puts an escape sequence on the reader's terminal.
void reg_say_usage_error(const char* message) {
    // The escaped copy is a temporary that lives until fprintf returns, so its c_str() must not be
    // kept beyond this statement.
    fprintf(stderr, "%s\nTry 'boardreg --help'.\n", printable_name(message).c_str());
}

// The message goes out unescaped here, so a caller quoting a typed path has to make it printable
// first.
void reg_say_error(const char* message) {
    fprintf(stderr, "%s\n", message);
}

void reg_print_register(uint8_t value) {
    // Two digits at least: 10 prints as 0x0a.
    printf("0x%02x\n", value);
}

void reg_print_listing(const uint8_t* data, std::size_t size) {
    hexdump_write(stdout, data, size);
}

void reg_print_boards() {
    (void)link_list_devices(board_print_row, stdout);
}

void reg_say_open_failed(const char* path) {
    fprintf(stderr, "ERROR: FAIL TO CONNECT BOARD ON %s: %s\n", printable_name(path).c_str(),
            link_last_error());
}

void reg_say_register_failed(bool writing, uint8_t address, const char* path) {
    fprintf(stderr, "ERROR: FAIL TO %s REGISTER 0x%02x ON %s: %s\n", writing ? "WRITE" : "READ",
            address, printable_name(path).c_str(), link_last_error());
}

void reg_say_burst_failed(bool writing, std::size_t size, uint8_t address, const char* path) {
    fprintf(stderr, "ERROR: FAIL TO %s %zu BYTES AT 0x%02x ON %s: %s\n", writing ? "WRITE" : "READ",
            size, address, printable_name(path).c_str(), link_last_error());
}

void reg_say_close_failed() {
    fprintf(stderr, "ERROR: FAIL TO DISCONNECT BOARD: %s\n", link_last_error());
}

void reg_say_closed() {
    // Standard output may still be buffered, while standard error is not.
    tool_flush_standard_output();
    fprintf(stderr, "%s\n", LINK_CLOSED_NOTE);
}

// A buffered write can fail as late as its flush, so ask only after the last result.
bool reg_output_arrived() {
    return tool_standard_output_arrived();
}
