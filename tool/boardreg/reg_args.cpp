// SPDX-License-Identifier: MIT
#include "reg_args.hpp"

#include "reg_commands.hpp"
#include "reg_status.hpp"

#include "parse_number.hpp"

#include <boardlink/link.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <getopt.h>
#include <unistd.h>

namespace {

constexpr unsigned long TIMEOUT_MAX = 3600000; // an hour

enum class option_action { help, version, device, output, timeout, ignore_status, trace };

// One row per option: the short string, the long options, the synopsis and
// the help are all made from this table.
struct option_row {
    char letter;          // the short form; 0 for none
    const char* name;     // the long form
    const char* argument; // as the help names it; null: the option takes none
    bool in_synopsis;     // among the options every board command takes
    option_action action;
    const char* help; // lines after the first start with their own blanks
};

constexpr std::array<option_row, 7> OPTIONS{{
    {'h', "help", nullptr, false, option_action::help, "print this help"},
    {0, "version", nullptr, false, option_action::version, "print the version"},
    {'d', "device", "<path>", true, option_action::device,
     "COM device to be used to access the concentrator board\n"
     "            => default path: /dev/ttyACM0"},
    {'o', "output", "<file>", false, option_action::output,
     "write the dumped bytes to <file> as they are, not as a\n"
     "         listing (- for standard output)"},
    {'t', "timeout", "<ms>", true, option_action::timeout,
     "give up on a command after <ms> milliseconds, from its\n"
     "         send to its answer (default 5000; 0 waits without limit)"},
    {'i', "ignore-status", nullptr, true, option_action::ignore_status,
     "ignore the answers' status (by default a status other\n"
     "         than 1 fails)"},
    {0, "trace", nullptr, true, option_action::trace,
     "write every record on the wire to standard error"},
}};

// What getopt_long returns for a row: its letter, or a number past any letter.
constexpr int option_value(std::size_t row) {
    return OPTIONS[row].letter != 0 ? OPTIONS[row].letter : 256 + static_cast<int>(row);
}

constexpr std::array<option, OPTIONS.size() + 1> make_long_options() {
    std::array<option, OPTIONS.size() + 1> options{};
    for (std::size_t row = 0; row < OPTIONS.size(); ++row) {
        options[row] = {OPTIONS[row].name,
                        OPTIONS[row].argument != nullptr ? required_argument : no_argument, nullptr,
                        option_value(row)};
    }
    options[OPTIONS.size()] = {nullptr, 0, nullptr, 0};
    return options;
}

// ':' first: a missing argument is told apart from an unknown option.
constexpr std::array<char, 2 * OPTIONS.size() + 2> make_short_options() {
    std::array<char, 2 * OPTIONS.size() + 2> letters{};
    std::size_t used = 0;
    letters[used++] = ':';
    for (const option_row& row : OPTIONS) {
        if (row.letter != 0) {
            letters[used++] = row.letter;
            if (row.argument != nullptr) {
                letters[used++] = ':';
            }
        }
    }
    return letters;
}

constexpr auto LONG_OPTIONS = make_long_options();
constexpr auto SHORT_OPTIONS = make_short_options();

// The usage text is built once into a fixed buffer: the tool needs no C++
// runtime, so no std::string.
constexpr std::size_t USAGE_SIZE = 4096;
using usage_text = std::array<char, USAGE_SIZE>;
constexpr std::size_t HELP_WIDTH = 76;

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

// The options every board command takes, as the synopsis shows them.
const char* common_options() {
    static std::array<char, 128> text{};
    if (text[0] == '\0') {
        std::size_t used = 0;
        for (const option_row& row : OPTIONS) {
            if (!row.in_synopsis) {
                continue;
            }
            const int written =
                row.letter != 0
                    ? snprintf(text.data() + used, text.size() - used, "[-%c%s%s] ", row.letter,
                               row.argument != nullptr ? " " : "",
                               row.argument != nullptr ? row.argument : "")
                    : snprintf(text.data() + used, text.size() - used, "[--%s] ", row.name);
            used = std::min(text.size() - 1, used + static_cast<std::size_t>(std::max(written, 0)));
        }
    }
    return text.data();
}

const char* common_options_of(const reg_subcommand& entry) {
    return entry.opens_board ? common_options() : "";
}

// The length of the word at `word`; a status number stays with the word after it.
std::size_t unbroken_length(const char* word) {
    std::size_t length = std::strcspn(word, " ");
    if (std::strspn(word, "0123456789+N") == length && word[length] == ' ') {
        length += 1 + std::strcspn(word + length + 1, " ");
    }
    return length;
}

// Words of `paragraph` on lines of at most HELP_WIDTH columns, each opened by a blank.
void append_wrapped(usage_text& text, std::size_t& used, const char* paragraph) {
    std::size_t column = 0;
    for (const char* word = paragraph; *word != '\0';) {
        const std::size_t length = unbroken_length(word);
        if (column > 0 && column + 1 + length > HELP_WIDTH) {
            append(text, used, "\n");
            column = 0;
        }
        append(text, used, " %.*s", static_cast<int>(length), word);
        column += 1 + length;
        word += length;
        word += std::strspn(word, " ");
    }
    append(text, used, "\n");
}

void make_usage(usage_text& text) {
    std::size_t used = 0;
    for (const reg_subcommand& entry : REG_SUBCOMMANDS) {
        append(text, used, "%sboardreg %s%s\n", used == 0 ? "Usage: " : "       ",
               common_options_of(entry), entry.synopsis);
    }
    append(text, used, "       boardreg -h | --help | --version\n");
    for (const reg_subcommand& entry : REG_SUBCOMMANDS) {
        append(text, used, " %-4s %s\n", entry.name, entry.help);
    }
    for (const option_row& row : OPTIONS) {
        if (row.letter != 0) {
            append(text, used, " -%c,", row.letter);
        }
        append(text, used, " --%s%s%s %s\n", row.name, row.argument != nullptr ? " " : "",
               row.argument != nullptr ? row.argument : "", row.help);
    }
    std::array<char, 1024> notes{};
    std::size_t noted = 0;
    const auto max = static_cast<unsigned>(LINK_BURST_MAX);
    noted += static_cast<std::size_t>(snprintf(
        notes.data(), notes.size(),
        "Numbers are decimal, or hex after 0x: <addr> and <value> from 0 to 255, <count> from 1 "
        "to %u; <file> holds at most %u bytes (- for standard input). Results go to standard "
        "output; the note, errors and the trace to standard error. Exit status:",
        max, max));
    for (const reg_exit_row& row : REG_EXIT_STATUSES) {
        noted += static_cast<std::size_t>(snprintf(notes.data() + noted, notes.size() - noted,
                                                   " %d %s,", row.status, row.meaning));
    }
    snprintf(notes.data() + noted, notes.size() - noted, " 128+N signal N.");
    append_wrapped(text, used, notes.data());
}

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
    for (const option_row& known : OPTIONS) {
        if (std::strlen(known.name) == name_length &&
            std::strncmp(known.name, typed + 2, name_length) == 0 &&
            typed[2 + name_length] == '=') {
            return fail(error, "ERROR: option '--%s' takes no value", known.name);
        }
    }
    return fail(error, "ERROR: unknown option '%.64s'", typed);
}

// One option's effect on the request; `run` when the parse goes on.
reg_parse_result take_option(option_action action, const char* argument, reg_request& request,
                             reg_error_text& error) {
    unsigned long number = 0;
    switch (action) {
    case option_action::help:
        return reg_parse_result::help;
    case option_action::version:
        return reg_parse_result::version;
    case option_action::device:
        request.device_path = argument;
        break;
    case option_action::output:
        request.file = argument;
        break;
    case option_action::timeout:
        if (!parse_number(argument, TIMEOUT_MAX, number)) {
            return fail(error, "ERROR: time limit '%.64s' is not a number of ms up to %lu",
                        argument, TIMEOUT_MAX);
        }
        request.timeout_ms = static_cast<int>(number);
        break;
    case option_action::ignore_status:
        request.status_check = false;
        break;
    case option_action::trace:
        request.trace = true;
        break;
    }
    return reg_parse_result::run;
}

// The options before the subcommand; `run` when they are all good.
reg_parse_result parse_options(int argc, char** argv, reg_request& request, reg_error_text& error) {
    int returned = 0;
    while ((returned = getopt_long(argc, argv, SHORT_OPTIONS.data(), LONG_OPTIONS.data(),
                                   nullptr)) != -1) {
        const option_row* row = nullptr;
        for (std::size_t index = 0; index < OPTIONS.size(); ++index) {
            if (option_value(index) == returned) {
                row = &OPTIONS[index];
            }
        }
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

const char* reg_usage() {
    static usage_text text{};
    if (text[0] == '\0') {
        make_usage(text);
    }
    return text.data();
}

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
    const reg_subcommand* found = reg_find_subcommand(argv[optind]);
    if (found == nullptr) {
        return fail(error, "ERROR: unknown command '%.64s'", argv[optind]);
    }
    if (argc - optind - 1 != found->operands) {
        return fail(error, "ERROR: usage: boardreg %s%s", common_options_of(*found),
                    found->synopsis);
    }
    request.command = found->command;
    if (request.file != nullptr && request.command != reg_command::dump) {
        return fail(error, "ERROR: -o goes with dump only");
    }
    return found->parse(argv + optind + 1, request, error);
}
