// SPDX-License-Identifier: MIT
// The help, made from the tables of options, subcommands and exit statuses.
#include "reg_args.hpp"

#include "reg_commands.hpp"
#include "reg_options.hpp"
#include "reg_status.hpp"

#include <boardlink/link.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

// The usage text is built once into a fixed buffer: the tool needs no C++
// runtime, so no std::string.
constexpr std::size_t USAGE_SIZE = 4096;
using usage_text = std::array<char, USAGE_SIZE>;
constexpr std::size_t HELP_WIDTH = 76;

// Appends to `text` at `used` (printf-style), never past its end.
template <std::size_t SIZE>
// NOLINTNEXTLINE(cert-dcl50-cpp): printf-style, so the compiler checks every call
__attribute__((format(printf, 3, 4))) void append(std::array<char, SIZE>& text, std::size_t& used,
                                                  const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int written = vsnprintf(text.data() + used, text.size() - used, format, args);
    va_end(args);
    used = written < 0 ? used : std::min(text.size() - 1, used + static_cast<std::size_t>(written));
}

// The options every board command takes, as the synopsis shows them.
const char* common_options() {
    static std::array<char, 128> text{};
    if (text[0] == '\0') {
        std::size_t used = 0;
        for (const reg_option_row& row : REG_OPTIONS) {
            if (!row.in_synopsis) {
                continue;
            }
            if (row.letter != 0) {
                append(text, used, "[-%c%s%s] ", row.letter, row.argument != nullptr ? " " : "",
                       row.argument != nullptr ? row.argument : "");
            } else {
                append(text, used, "[--%s] ", row.name);
            }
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
    for (const reg_option_row& row : REG_OPTIONS) {
        if (row.letter != 0) {
            append(text, used, " -%c,", row.letter);
        }
        append(text, used, " --%s%s%s %s\n", row.name, row.argument != nullptr ? " " : "",
               row.argument != nullptr ? row.argument : "", row.help);
    }
    std::array<char, 1024> notes{};
    std::size_t noted = 0;
    const auto max = static_cast<unsigned>(LINK_BURST_MAX);
    append(notes, noted,
           "Numbers are decimal, or hex after 0x: <addr> and <value> from 0 to 255, <count> from 1 "
           "to %u; <file> holds at most %u bytes (- for standard input). Results go to standard "
           "output; the note, errors and the trace to standard error. Exit status:",
           max, max);
    for (const reg_exit_row& row : REG_EXIT_STATUSES) {
        append(notes, noted, " %d %s,", row.status, row.meaning);
    }
    append(notes, noted, " 128+N signal N.");
    append_wrapped(text, used, notes.data());
}

} // namespace

const char* reg_common_options_of(const reg_subcommand& entry) {
    return common_options_of(entry);
}

const char* reg_usage() {
    static usage_text text{};
    if (text[0] == '\0') {
        make_usage(text);
    }
    return text.data();
}
