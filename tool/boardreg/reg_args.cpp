// SPDX-License-Identifier: MIT
#include "reg_args.hpp"

#include "reg_commands.hpp"
#include "reg_options.hpp"

#include "parse_number.hpp"

#include <cstdio>
#include <cstring>
#include <getopt.h>
#include <unistd.h>

namespace {

// The limit also keeps the cast to int in take_option in range, since 3600000 is far below
// INT_MAX.
constexpr unsigned long TIMEOUT_MAX = 3600000; // an hour

// What getopt refused, named as it was typed.
reg_parse_result option_error(int returned, const char* typed, reg_error_text& error) {
    // A long option is quoted from the word as typed; a short one is named by its letter alone,
    // which getopt leaves in optopt.
    const bool long_form = std::strncmp(typed, "--", 2) == 0;
    if (returned == ':') {
        return long_form ? reg_refuse(error, "ERROR: option '%.64s' needs an argument", typed)
                         : reg_refuse(error, "ERROR: option -%c needs an argument", optopt);
    }
    if (!long_form) {
        return reg_refuse(error, "ERROR: unknown option -%c", optopt);
    }
    // The name ends at "=" or at the end of the word: "--trace=1" gives 5, and typed[7] is the
    // "=".
    const std::size_t name_length = std::strcspn(typed + 2, "=");
    for (const reg_option_row& known : REG_OPTIONS) {
        // Comparing lengths first keeps a name that merely begins like a known one from matching.
        // The index 2 + name_length is at most the terminating null, so the last test stays inside
        // the word.
        if (std::strlen(known.name) == name_length &&
            std::strncmp(known.name, typed + 2, name_length) == 0 &&
            typed[2 + name_length] == '=') {
            return reg_refuse(error, "ERROR: option '--%s' takes no value", known.name);
        }
    }
    return reg_refuse(error, "ERROR: unknown option '%.64s'", typed);
}

// One option's effect on the request; `run` when the parse goes on.
reg_parse_result take_option(reg_option_action action, const char* argument, reg_request& request,
                             reg_error_text& error) {
    unsigned long number = 0;
    switch (action) {
    // Help and version end the parse at once: later words are not looked at, and no subcommand is
    // needed.
    case reg_option_action::help:
        return reg_parse_result::help;
    case reg_option_action::version:
        return reg_parse_result::version;
    case reg_option_action::device:
        // An option given twice simply overwrites the earlier value, so the last one counts.
        request.device_path = argument;
        break;
    case reg_option_action::output:
        request.file = argument;
        break;
    case reg_option_action::timeout:
        if (!parse_number(argument, TIMEOUT_MAX, number)) {
            return reg_refuse(error, "ERROR: time limit '%.64s' is not a number of ms up to %lu",
                              argument, TIMEOUT_MAX);
        }
        request.timeout_ms = static_cast<int>(number);
        break;
    case reg_option_action::ignore_status:
        request.status_check = false;
        break;
    case reg_option_action::trace:
        request.trace = true;
        break;
    case reg_option_action::padded_answers:
        request.padded_answers = true;
        break;
    }
    return reg_parse_result::run;
}

// The options before the subcommand; `run` when they are all good.
reg_parse_result parse_options(int argc, char** argv, reg_request& request, reg_error_text& error) {
    int returned = 0;
    while ((returned = getopt_long(argc, argv, REG_SHORT_OPTIONS.data(), REG_LONG_OPTIONS.data(),
                                   nullptr)) != -1) {
        const reg_option_row* row = nullptr;
        for (std::size_t index = 0; index < REG_OPTIONS.size(); ++index) {
            if (reg_option_value(index) == returned) {
                row = &REG_OPTIONS[index];
            }
        }
        // getopt's own results for a refused option, such as ':' for a missing argument, belong to
        // no row and end up here.
        if (row == nullptr) {
            return option_error(returned, argv[optind - 1], error);
        }
        const reg_parse_result taken = take_option(row->action, optarg, request, error);
        if (taken != reg_parse_result::run) {
            return taken;
        }
    }
    return reg_parse_result::run;
}

} // namespace

reg_parse_result reg_parse_args(int argc, char** argv, reg_request& request,
                                reg_error_text& error) {
    error[0] = '\0';
    request = reg_request{};
    optind = 0; // a fresh scan, also when called again
    // Silences getopt's own messages on standard error; option_error words them into `error`
    // instead.
    opterr = 0;
    const reg_parse_result options = parse_options(argc, argv, request, error);
    if (options != reg_parse_result::run) {
        return options;
    }
    if (optind >= argc) {
        return reg_refuse(error, "ERROR: no command given");
    }
    const reg_subcommand* found = reg_find_subcommand(argv[optind]);
    if (found == nullptr) {
        return reg_refuse(error, "ERROR: unknown command '%.64s'", argv[optind]);
    }
    // The count must match exactly, so the subcommand's parser can rely on its operands being
    // there. With argc 4 and the command at index 1, 4 - 1 - 1 leaves 2 operands.
    if (argc - optind - 1 != found->operands) {
        return reg_refuse(error, "ERROR: usage: boardreg %s%s", reg_common_options_of(*found),
                          found->synopsis);
    }
    request.command = found->command;
    // So far only the output option can have set `file`. A load keeps its source in the same
    // field, so this test has to come before the subcommand's own parser runs.
    if (request.file != nullptr && request.command != reg_command::dump) {
        return reg_refuse(error, "ERROR: -o goes with dump only");
    }
    return found->parse(argv + optind + 1, request, error);
}
