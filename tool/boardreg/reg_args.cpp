// SPDX-License-Identifier: MIT
#include "reg_args.hpp"

#include "parse_number.hpp"

#include <boardlink/link.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <getopt.h>
#include <unistd.h>

namespace {

constexpr unsigned long BYTE_MAX = 255;
constexpr unsigned long TIMEOUT_MAX = 3600000; // an hour
constexpr int TRACE_OPTION = 256;
constexpr int VERSION_OPTION = 257;

// The options every subcommand but list takes.
constexpr const char* COMMON_OPTIONS = "[-d <path>] [-t <ms>] [-i] [--trace] ";

struct subcommand {
    const char* name;
    reg_command command;
    int operands;
    const char* synopsis;
    const char* help; // lines after the first start with the column's blanks
};

// In the order the usage shows them; list, which opens no board, last.
constexpr std::array<subcommand, 5> SUBCOMMANDS{{
    {"get", reg_command::get, 1, "get <addr>", "print the register at <addr>"},
    {"set", reg_command::set, 2, "set <addr> <value>", "write <value> to the register at <addr>"},
    {"dump", reg_command::dump, 2, "dump [-o <file>] <addr> <count>",
     "read <count> bytes of burst memory from <addr> and list them"},
    {"load", reg_command::load, 2, "load <addr> <file>",
     "write the bytes of <file> to burst memory at <addr>"},
    {"list", reg_command::list, 0, "list",
     "show the serial devices that may be boards, without opening them:\n"
     "      device, USB vendor:product, /dev/serial/by-id name, serial number,\n"
     "      manufacturer and product, separated by tabs"},
}};

constexpr const char* OPTIONS_HELP =
    " -h, --help print this help\n"
    " --version print the version\n"
    " -d, --device <path> COM device to be used to access the concentrator board\n"
    "            => default path: /dev/ttyACM0\n"
    " -o, --output <file> write the dumped bytes to <file> as they are, not as a\n"
    "         listing (- for standard output)\n"
    " -t, --timeout <ms> give up on a command after <ms> milliseconds, from its\n"
    "         send to its answer (default 5000; 0 waits without limit)\n"
    " -i, --ignore-status ignore the answers' status (by default a status other\n"
    "         than 1 fails)\n"
    " --trace write every record on the wire to standard error\n"
    " Numbers are decimal, or hex after 0x: <addr> and <value> from 0 to 255,\n"
    " <count> from 1 to 65535; <file> holds at most 65535 bytes (- for standard\n"
    " input). Results go to standard output; the note, errors and the trace to\n"
    " standard error. Exit status: 0 done, 1 a local file, 2 the command line,\n"
    " 3 the device cannot be opened, 4 it stayed locked, 5 no answer in time,\n"
    " 6 the device hung up, 7 the board refused or answered malformed,\n"
    " 128+N signal N.\n";

// The usage text is built once into a fixed buffer: the tool needs no C++
// runtime, so no std::string.
constexpr std::size_t USAGE_SIZE = 4096;
using usage_text = std::array<char, USAGE_SIZE>;

// Appends to `text` at `used` (printf-style), never past its end.
// NOLINTNEXTLINE(cert-dcl50-cpp): printf-style, so the compiler checks every call
__attribute__((format(printf, 3, 4))) void append(usage_text& text, std::size_t& used,
                                                  const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int written = vsnprintf(text.data() + used, text.size() - used, format, args);
    va_end(args);
    used = written < 0 ? used : std::min(text.size() - 1, used + static_cast<std::size_t>(written));
}

// NOLINTNEXTLINE(cert-dcl50-cpp): printf-style, so the compiler checks every call
__attribute__((format(printf, 2, 3))) reg_parse_result fail(reg_error_text& error,
                                                            const char* format, ...) {
    va_list args;
    va_start(args, format);
    vsnprintf(error.data(), error.size(), format, args);
    va_end(args);
    return reg_parse_result::error;
}

const char* common_options_of(const subcommand& entry) {
    return entry.command == reg_command::list ? "" : COMMON_OPTIONS;
}

void make_usage(usage_text& text) {
    std::size_t used = 0;
    for (const subcommand& entry : SUBCOMMANDS) {
        append(text, used, "%sboardreg %s%s\n", used == 0 ? "Usage: " : "       ",
               common_options_of(entry), entry.synopsis);
    }
    append(text, used, "       boardreg -h | --help | --version\n");
    for (const subcommand& entry : SUBCOMMANDS) {
        append(text, used, " %-4s %s\n", entry.name, entry.help);
    }
    append(text, used, "%s", OPTIONS_HELP);
}

} // namespace

const char* reg_usage() {
    static usage_text text{};
    if (text[0] == '\0') {
        make_usage(text);
    }
    return text.data();
}

namespace {

constexpr option LONG_OPTIONS[] = {
    {"device", required_argument, nullptr, 'd'},       {"timeout", required_argument, nullptr, 't'},
    {"output", required_argument, nullptr, 'o'},       {"ignore-status", no_argument, nullptr, 'i'},
    {"trace", no_argument, nullptr, TRACE_OPTION},     {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, VERSION_OPTION}, {nullptr, 0, nullptr, 0},
};

// What getopt refused, named as it was typed.
reg_parse_result option_error(int returned, const char* typed, reg_error_text& error) {
    const bool long_form = std::strncmp(typed, "--", 2) == 0;
    if (returned == ':') {
        return long_form ? fail(error, "ERROR: option '%.64s' needs an argument", typed)
                         : fail(error, "ERROR: option -%c needs an argument", optopt);
    }
    if (!long_form) {
        return fail(error, "ERROR: unknown option -%c", optopt);
    }
    const std::size_t name_length = std::strcspn(typed + 2, "=");
    for (const struct option& known : LONG_OPTIONS) {
        if (known.name != nullptr && std::strlen(known.name) == name_length &&
            std::strncmp(known.name, typed + 2, name_length) == 0 &&
            typed[2 + name_length] == '=') {
            return fail(error, "ERROR: option '--%s' takes no value", known.name);
        }
    }
    return fail(error, "ERROR: unknown option '%.64s'", typed);
}

// The options before the subcommand; `run` when they are all good.
reg_parse_result parse_options(int argc, char** argv, reg_request& request, reg_error_text& error) {
    int option = 0;
    unsigned long number = 0;
    while ((option = getopt_long(argc, argv, ":hd:o:t:i", LONG_OPTIONS, nullptr)) != -1) {
        switch (option) {
        case 'h':
            return reg_parse_result::help;
        case VERSION_OPTION:
            return reg_parse_result::version;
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
            request.timeout_ms = static_cast<int>(number);
            break;
        case 'i':
            request.status_check = false;
            break;
        case TRACE_OPTION:
            request.trace = true;
            break;
        default:
            return option_error(option, argv[optind - 1], error);
        }
    }
    return reg_parse_result::run;
}

// The subcommand's numbers, checked.
reg_parse_result parse_operands(char** operands, reg_request& request, reg_error_text& error) {
    unsigned long number = 0;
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
        if (!parse_number(operands[1], LINK_BURST_MAX, number) || number == 0) {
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

} // namespace

reg_parse_result reg_parse_args(int argc, char** argv, reg_request& request,
                                reg_error_text& error) {
    error[0] = '\0';
    request = reg_request{};
    optind = 0; // a fresh scan, also when called again
    opterr = 0;
    const reg_parse_result options = parse_options(argc, argv, request, error);
    if (options != reg_parse_result::run) {
        return options;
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
    if (argc - optind - 1 != found->operands) {
        return fail(error, "ERROR: usage: boardreg %s%s", common_options_of(*found),
                    found->synopsis);
    }
    request.command = found->command;
    if (request.file != nullptr && request.command != reg_command::dump) {
        return fail(error, "ERROR: -o goes with dump only");
    }
    if (request.command == reg_command::list) {
        return reg_parse_result::run;
    }
    return parse_operands(argv + optind + 1, request, error);
}
