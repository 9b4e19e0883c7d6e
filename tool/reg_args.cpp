// SPDX-License-Identifier: MIT
#include "reg_args.hpp"

#include "parse_number.hpp"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <getopt.h>
#include <unistd.h>

namespace {

constexpr unsigned long BYTE_MAX = 255;
constexpr unsigned long COUNT_MAX = 65535;
constexpr unsigned long TIMEOUT_MAX = 3600000; // an hour
// Long-only options get values above 255, which no option letter can have, so the switch on
// getopt_long's result can't confuse the two.
constexpr int TRACE_OPTION = 256;
constexpr int VERSION_OPTION = 257;

// `operands` is the exact number of words that must follow the command, and `synopsis` ends the
// usage message when it differs.
struct subcommand {
    const char* name;
    reg_command command;
    int operands;
    const char* synopsis;
};

// The counts guard the reads in reg_parse_args: operands[0] for the commands other than list,
// operands[1] for set, dump and load. Keep the two in step when adding a row.
constexpr std::array<subcommand, 5> SUBCOMMANDS{{
    {"list", reg_command::list, 0, "list"},
    {"get", reg_command::get, 1, "get <addr>"},
    {"set", reg_command::set, 2, "set <addr> <value>"},
    {"dump", reg_command::dump, 2, "dump [-o <file>] <addr> <count>"},
    {"load", reg_command::load, 2, "load <addr> <file>"},
}};

// NOLINTNEXTLINE(cert-dcl50-cpp): printf-style, so the compiler checks every call
__attribute__((format(printf, 2, 3))) reg_parse_result fail(reg_error_text& error,
                                                            const char* format, ...) {
    va_list args;
    va_start(args, format);
    // A message too long for `error` is cut short but still terminated.
    vsnprintf(error.data(), error.size(), format, args);
    va_end(args);
    return reg_parse_result::error;
}

} // namespace

reg_parse_result reg_parse_args(int argc, char** argv, reg_request& request,
                                reg_error_text& error) {
    error[0] = '\0';
    request = reg_request{};
    optind = 0; // a fresh scan, also when called again
    // getopt prints nothing itself; its errors are told through `error`.
    opterr = 0;
    static const option long_options[] = {
        {"trace", no_argument, nullptr, TRACE_OPTION},
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, VERSION_OPTION},
        {nullptr, 0, nullptr, 0},
    };
    int option = 0;
    unsigned long number = 0;
    // The leading colon makes a missing argument come back as ':' instead of '?', so it gets its
    // own message.
    while ((option = getopt_long(argc, argv, ":hd:o:t:i", long_options, nullptr)) != -1) {
        switch (option) {
        case 'h':
            // Returns at once, so whatever follows -h is not checked.
            return reg_parse_result::help;
        case 'd':
            request.device_path = optarg;
            break;
        case 'o':
            request.file = optarg;
            break;
        case 't':
            if (!parse_number(optarg, TIMEOUT_MAX, number)) {
                return fail(error, "ERROR: time limit '%.64s' is not a number of ms up to %lu",
                            optarg, TIMEOUT_MAX);
            }
            request.timeout_ms = static_cast<unsigned>(number);
            break;
        case 'i':
            request.status_check = false;
            break;
        case TRACE_OPTION:
            request.trace = true;
            break;
        case VERSION_OPTION:
            return reg_parse_result::version;
        case ':':
            return fail(error, "ERROR: option -%c needs an argument", optopt);
        default:
            // For an unknown long option optopt is 0 and optind is already past the word, hence
            // argv[optind - 1].
            if (optopt == 0) {
                return fail(error, "ERROR: unknown option '%.64s'", argv[optind - 1]);
            }
            return fail(error, "ERROR: unknown option -%c", optopt);
        }
    }
    if (optind >= argc) {
        return fail(error, "ERROR: no command given");
    }
    const char* name = argv[optind];
    const subcommand* found = nullptr;
    for (const auto& candidate : SUBCOMMANDS) {
        if (std::strcmp(candidate.name, name) == 0) {
            found = &candidate;
        }
    }
    if (found == nullptr) {
        return fail(error, "ERROR: unknown command '%.64s'", name);
    }
    char** operands = argv + optind + 1;
    // For `boardreg set 5 7`, argc is 4 and optind 1, which leaves 2 operands.
    if (argc - optind - 1 != found->operands) {
        return fail(error, "ERROR: usage: boardreg %s%s",
                    found->command == reg_command::list ? ""
                                                        : "[-d <path>] [-t <ms>] [-i] [--trace] ",
                    found->synopsis);
    }
    request.command = found->command;
    // Must come before the switch below: until then only -o can have set request.file, which load
    // also uses for its operand.
    if (request.file != nullptr && request.command != reg_command::dump) {
        return fail(error, "ERROR: -o goes with dump only");
    }
    // list has no operands, so operands[0] would be argv's closing null pointer.
    if (request.command == reg_command::list) {
        return reg_parse_result::run;
    }
    if (!parse_number(operands[0], BYTE_MAX, number)) {
        return fail(error, "ERROR: address '%.64s' is not a number from 0 to 255", operands[0]);
    }
    request.address = static_cast<uint8_t>(number);
    switch (request.command) {
    case reg_command::set:
        if (!parse_number(operands[1], BYTE_MAX, number)) {
            return fail(error, "ERROR: value '%.64s' is not a number from 0 to 255", operands[1]);
        }
        request.value = static_cast<uint8_t>(number);
        break;
    case reg_command::dump:
        // The upper bound keeps the cast to uint16_t lossless; zero is refused separately.
        if (!parse_number(operands[1], COUNT_MAX, number) || number == 0) {
            return fail(error, "ERROR: count '%.64s' is not a number from 1 to 65535", operands[1]);
        }
        request.count = static_cast<uint16_t>(number);
        break;
    case reg_command::load:
        request.file = operands[1];
        break;
    case reg_command::get:
    case reg_command::list:
        break;
    }
    return reg_parse_result::run;
}
