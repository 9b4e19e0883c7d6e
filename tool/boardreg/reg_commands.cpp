// SPDX-License-Identifier: MIT
#include "reg_commands.hpp"

#include "reg_output.hpp"

#include "parse_number.hpp"

#include <cstdio>
#include <cstring>

namespace {

// Ties each subcommand name to an operand parser and a run function through one table, with two
// lookups over it. The parsers only fill the request; the runs act on it later, take a nonzero
// return from the link as failure, and report that before returning false. The data buffer serves
// both directions: dump fills it from the board, load expects it filled already.
constexpr unsigned long BYTE_MAX = 255;

reg_parse_result parse_address(const char* typed, reg_request& request, reg_error_text& error) {
    unsigned long number = 0;
    if (!parse_number(typed, BYTE_MAX, number)) {
        return reg_refuse(error, "ERROR: address '%.64s' is not a number from 0 to 255", typed);
    }
    request.address = static_cast<uint8_t>(number);
    return reg_parse_result::run;
}

reg_parse_result parse_get(char** operands, reg_request& request, reg_error_text& error) {
    return parse_address(operands[0], request, error);
}

reg_parse_result parse_set(char** operands, reg_request& request, reg_error_text& error) {
    // parse_address gives back only run or error and has already written the message, so a plain
    // error loses nothing.
    if (parse_address(operands[0], request, error) != reg_parse_result::run) {
        return reg_parse_result::error;
    }
    unsigned long number = 0;
    if (!parse_number(operands[1], BYTE_MAX, number)) {
        return reg_refuse(error, "ERROR: value '%.64s' is not a number from 0 to 255", operands[1]);
    }
    request.value = static_cast<uint8_t>(number);
    return reg_parse_result::run;
}

reg_parse_result parse_dump(char** operands, reg_request& request, reg_error_text& error) {
    if (parse_address(operands[0], request, error) != reg_parse_result::run) {
        return reg_parse_result::error;
    }
    unsigned long number = 0;
    // parse_number is given only an upper bound, so zero is turned away separately.
    if (!parse_number(operands[1], LINK_BURST_MAX, number) || number == 0) {
        return reg_refuse(error, "ERROR: count '%.64s' is not a number from 1 to %u", operands[1],
                          static_cast<unsigned>(LINK_BURST_MAX));
    }
    // The cast relies on LINK_BURST_MAX fitting in sixteen bits.
    request.count = static_cast<uint16_t>(number);
    return reg_parse_result::run;
}

reg_parse_result parse_load(char** operands, reg_request& request, reg_error_text& error) {
    // Only names the source; its bytes must be in run.data before run_load is called.
    request.file = operands[1];
    return parse_address(operands[0], request, error);
}

reg_parse_result parse_nothing(char** /*operands*/, reg_request& /*request*/,
                               reg_error_text& /*error*/) {
    return reg_parse_result::run;
}

// The value is printed only after a good read, so a failure leaves standard output empty.
bool run_get(const reg_run& run) {
    uint8_t value = 0;
    if (link_read_register(run.link, run.request.address, &value) != 0) {
        reg_say_register_failed(false, run.request.address, run.request.device_path);
        return false;
    }
    reg_print_register(value);
    return true;
}

// Success prints nothing; the return value alone tells it.
bool run_set(const reg_run& run) {
    if (link_write_register(run.link, run.request.address, run.request.value) != 0) {
        reg_say_register_failed(true, run.request.address, run.request.device_path);
        return false;
    }
    return true;
}

bool run_dump(const reg_run& run) {
    const reg_request& request = run.request;
    // run.data needs room for request.count bytes, which parse_dump holds to LINK_BURST_MAX.
    if (link_read_burst(run.link, request.address, run.data, request.count) != 0) {
        reg_say_burst_failed(false, request.count, request.address, request.device_path);
        return false;
    }
    // With -o the bytes go to the file once the board is done with.
    if (request.file == nullptr) {
        reg_print_listing(run.data, request.count);
    }
    return true;
}

bool run_load(const reg_run& run) {
    const reg_request& request = run.request;
    // The caller must have refused a source longer than a burst: the cast keeps the low sixteen
    // bits, so 65537 would go out as 1.
    if (link_write_burst(run.link, request.address, run.data,
                         static_cast<uint16_t>(run.load_size)) != 0) {
        reg_say_burst_failed(true, run.load_size, request.address, request.device_path);
        return false;
    }
    return true;
}

bool run_list(const reg_run& /*run*/) {
    reg_print_boards();
    return true;
}

} // namespace

// A row's operand count must cover the highest index its parser reads. The array size stands here
// and in the header, and both must grow with a new row; a size larger than the rows given leaves a
// null name for reg_find_subcommand to compare.
const std::array<reg_subcommand, 5> REG_SUBCOMMANDS{{
    {"get", reg_command::get, 1, "get <addr>", "print the register at <addr>", true, parse_get,
     run_get},
    {"set", reg_command::set, 2, "set <addr> <value>", "write <value> to the register at <addr>",
     true, parse_set, run_set},
    {"dump", reg_command::dump, 2, "dump [-o <file>] <addr> <count>",
     "read <count> bytes of burst memory from <addr> and list them", true, parse_dump, run_dump},
    {"load", reg_command::load, 2, "load <addr> <file>",
     "write the bytes of <file> to burst memory at <addr>", true, parse_load, run_load},
    {"list", reg_command::list, 0, "list",
     "show the serial devices that may be boards, without opening them:\n"
     "      device, USB vendor:product, /dev/serial/by-id name, serial number,\n"
     "      manufacturer and product, separated by tabs",
     false, parse_nothing, run_list},
}};

// Compares whole names, so "du" does not find dump; the parser turns null into its unknown command
// message.
const reg_subcommand* reg_find_subcommand(const char* name) {
    for (const reg_subcommand& row : REG_SUBCOMMANDS) {
        if (std::strcmp(row.name, name) == 0) {
            return &row;
        }
    }
    return nullptr;
}

const reg_subcommand& reg_subcommand_of(reg_command command) {
    for (const reg_subcommand& row : REG_SUBCOMMANDS) {
        if (row.command == command) {
            return row;
        }
    }
    // Reached only by a command that has no row; the first row, get, then keeps the reference
    // valid.
    return REG_SUBCOMMANDS[0];
}
