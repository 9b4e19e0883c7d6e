// SPDX-License-Identifier: MIT
// boardsim's command line: one table of options, from which both the parser
// and the usage text come. A new option is one row.
#include "sim_options.hpp"

#include "parse_number.hpp"

#include <array>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <getopt.h>
#include <string>
#include <vector>

namespace {

// Turns argv into a sim_options and renders the usage text, driving both from OPTION_ROWS.
// sim_parse_options first translates the rows into the tables getopt_long wants, then maps each
// code it returns back to a row and lets that row's setter check and store the value. The first
// refused value, unknown option or stray word ends the parse with a reason for the caller to show.
// The small parsers ahead of the table are what the setters use to turn text into numbers,
// settings and letters.
constexpr unsigned long DELAY_MAX = 600000; // ten minutes

// Sets what the option stands for from its value (null for an option without
// one); false when the value is not one it takes.
using option_setter = bool (*)(sim_options& options, const char* value);

struct option_row {
    // Also given to getopt_long, which accepts any unambiguous prefix: --sil selects --silent,
    // while --s fits several rows and is refused.
    const char* name;     // the long name
    // Doubles as the code getopt_long returns for the row, so it must be unique and cannot be 'h',
    // which help uses.
    char short_name;      // 0: none
    // Decides more than the usage text: a non-null placeholder makes the value mandatory, in the
    // long form and the short one alike.
    const char* argument; // the value's placeholder, null: no value
    const char* help;     // lines after the first are indented to match
    // Put in front of the refused value, as in "bad delay: x"; empty in the rows whose setter
    // always returns true.
    const char* bad;      // what a wrong value is called
    // A setter for an option without a value must return true, because the error message for a
    // refusal appends the value, which is then null.
    option_setter set;
};

// Writes `out` only once the whole parse has succeeded, so a refused value leaves the default in
// place. `max` has to fit in T, or the cast below would drop high bits.
template <typename T> bool number(const char* text, unsigned long max, T& out) {
    unsigned long value = 0;
    if (!parse_number(text, max, value)) {
        return false;
    }
    out = static_cast<T>(value);
    return true;
}

// Keeps "not given" apart from zero: --status 0 yields an optional holding 0, while leaving the
// option out keeps it empty. A refused text does not touch `out`.
template <typename T>
bool optional_number(const char* text, unsigned long max, std::optional<T>& out) {
    T value{};
    if (!number(text, max, value)) {
        return false;
    }
    out = value;
    return true;
}

// Wants exactly as many comma-separated fields as `settings` has elements, each a number up to
// 255. Fields are stored as they are read, so after a false return the earlier ones may already
// have changed: with 1,x,0,1 the first element is 1.
bool parse_settings(const char* text, sim_settings& settings) {
    const std::string fields(text);
    std::size_t start = 0;
    for (std::size_t i = 0; i < settings.size(); ++i) {
        const std::size_t comma = fields.find(',', start);
        const bool last = i + 1 == settings.size();
        // Each field but the last must be followed by a comma, and the last must not be. With four
        // settings, 1,1,0 fails at the third field, which has no comma, and 1,1,0,1,1 fails at the
        // fourth, which has one.
        if ((comma == std::string::npos) != last) {
            return false;
        }
        const std::string field = fields.substr(start, last ? std::string::npos : comma - start);
        if (!number(field.c_str(), UINT8_MAX, settings[i])) {
            return false;
        }
        // After the last field `comma` is npos and this wraps to 0, which does no harm as the loop
        // ends there.
        start = comma + 1;
    }
    return true;
}

// A single character stands for itself, even a digit: 5 gives 0x35, and the value five has to be
// written 0x05. Longer text is read as a number, so 65 gives 'A'.
bool parse_letter(const char* text, std::optional<uint8_t>& letter) {
    // Testing text[0] first keeps an empty string from being read past its terminator.
    if (text[0] != '\0' && text[1] == '\0') {
        letter = static_cast<uint8_t>(text[0]);
        return true;
    }
    return optional_number(text, UINT8_MAX, letter);
}

// Every option but -h and --version, in the order the usage shows them.
constexpr auto OPTION_ROWS = std::to_array<option_row>({
    {"line", 0, "DEV",
     "serve the terminal DEV (a USB gadget's serial\nport, /dev/ttyGS0) instead of a "
     "pseudo-terminal",
     "",
     [](sim_options& o, const char* v) {
         // Only the pointer is kept, here and in the other path rows. It points into argv, which
         // must therefore outlive the options.
         o.line_path = v;
         return true;
     }},
    {"link", 'l', "PATH", "also make PATH a symlink to the terminal", "",
     [](sim_options& o, const char* v) {
         o.link_path = v;
         return true;
     }},
    {"settings", 's', "V,A,S,F", "settings block at start (default 0,0,0,0)", "bad settings",
     [](sim_options& o, const char* v) { return parse_settings(v, o.settings); }},
    {"flash", 'f', "FILE", "keep the settings block in FILE across runs", "",
     [](sim_options& o, const char* v) {
         o.flash_path = v;
         return true;
     }},
    {"log", 'L', "FILE", "append each command frame received, in hex", "",
     [](sim_options& o, const char* v) {
         o.log_path = v;
         return true;
     }},
    {"violations", 'V', "FILE", "append each burst sequence error as it is seen", "",
     [](sim_options& o, const char* v) {
         o.violations_path = v;
         return true;
     }},
    {"log-limit", 0, "BYTES",
     "stop --log and --violations at this size\n(default 4194304; 0: no limit)", "bad size",
     [](sim_options& o, const char* v) { return number(v, ULONG_MAX, o.log_limit); }},
    {"fault-at", 'n', "N", "misbehave on the N-th command only (default: all)", "bad count",
     [](sim_options& o, const char* v) { return number(v, UINT_MAX, o.faults.fault_at); }},
    {"status", 0, "N", "answer with this status", "bad status",
     [](sim_options& o, const char* v) { return optional_number(v, UINT8_MAX, o.faults.status); }},
    {"letter", 0, "C", "answer with this letter (a character or 0xNN)", "bad letter",
     [](sim_options& o, const char* v) { return parse_letter(v, o.faults.letter); }},
    {"length", 0, "N", "answer with this length field", "bad length",
     [](sim_options& o, const char* v) { return optional_number(v, UINT16_MAX, o.faults.length); }},
    {"pad", 0, "N", "add N zero bytes behind the payload, counted in\nits length field", "bad size",
     [](sim_options& o, const char* v) {
         return optional_number(v, boardlink::ANSWER_PAYLOAD_MAX, o.faults.pad);
     }},
    {"truncate", 0, "N", "cut the answer record to its first N bytes", "bad size",
     [](sim_options& o, const char* v) {
         // The upper limit is a whole record, as a cut cannot keep more than that.
         return optional_number(v, sizeof(answer_record), o.faults.truncate);
     }},
    {"before", 0, "HEX", "send these raw bytes ahead of the answer", "bad hex bytes",
     [](sim_options& o, const char* v) { return sim_parse_hex(v, o.faults.before); }},
    {"after", 0, "HEX", "send these raw bytes behind the answer", "bad hex bytes",
     [](sim_options& o, const char* v) { return sim_parse_hex(v, o.faults.after); }},
    {"delay", 0, "MS", "wait MS milliseconds before answering", "bad delay",
     [](sim_options& o, const char* v) { return number(v, DELAY_MAX, o.faults.delay_ms); }},
    {"trickle", 0, "MS", "send the answer one byte at a time, MS apart", "bad delay",
     [](sim_options& o, const char* v) { return number(v, 10000, o.faults.trickle_ms); }},
    {"cut", 0, "N", "hang up after sending N bytes of the answer", "bad size",
     [](sim_options& o, const char* v) { return optional_number(v, SIZE_MAX, o.faults.cut); }},
    {"stall", 0, "N", "send the first N bytes of the answer, then nothing", "bad size",
     [](sim_options& o, const char* v) { return optional_number(v, SIZE_MAX, o.faults.stall); }},
    {"hangup", 0, nullptr, "hang up instead of answering", "",
     [](sim_options& o, const char*) {
         o.faults.hangup = true;
         return true;
     }},
    {"silent", 0, nullptr, "never answer", "",
     [](sim_options& o, const char*) {
         o.faults.silent = true;
         return true;
     }},
    {"late", 0, "MS", "send the good answer again MS milliseconds after", "bad delay",
     [](sim_options& o, const char* v) { return optional_number(v, DELAY_MAX, o.faults.late_ms); }},
    {"forget", 0, nullptr, "answer every write as done and keep nothing", "",
     [](sim_options& o, const char*) {
         o.faults.forget = true;
         return true;
     }},
    {"random-faults", 0, "SEED",
     "strike commands at random (overrides the faults\nabove): bad letter, bad length, short "
     "frame,\ndropped answer or a delay",
     "bad seed",
     [](sim_options& o, const char* v) {
         unsigned long seed = 0;
         // The seed is checked before anything is switched on, so a bad one leaves the random
         // faults as they were. The same seed starts the generator on the same sequence, which
         // lets a run's draws be repeated.
         if (!number(v, UINT32_MAX, seed)) {
             return false;
         }
         o.random_faults.enabled = true;
         o.random_faults.generator.seed(static_cast<std::mt19937::result_type>(seed));
         return true;
     }},
    {"fault-rate", 0, "PERCENT", "how many commands --random-faults strikes (10)", "bad percentage",
     [](sim_options& o, const char* v) { return number(v, 100, o.random_faults.percent); }},
    {"max-delay", 0, "MS", "the longest delay it draws (50)", "bad delay",
     [](sim_options& o, const char* v) {
         // Zero parses as a number but is refused here, so --max-delay 0 ends in "bad delay: 0".
         // Neither this row nor --fault-rate enables the random faults; only --random-faults does.
         return number(v, DELAY_MAX, o.random_faults.max_delay_ms) &&
                o.random_faults.max_delay_ms > 0;
     }},
});

constexpr const char* USAGE_HEAD =
    "usage: boardsim [options]\n"
    "Emulates the concentrator board on a pseudo-terminal (or on the terminal\n"
    "given with --line): prints the terminal's path on the first line of\n"
    "standard output, then answers commands until interrupted (SIGINT or\n"
    "SIGTERM). SIGUSR1 prints the count of burst sequence errors seen so far\n"
    "on standard error, as the exit does when there are any.\n"
    "Numbers are decimal, or hex after 0x.\n";
constexpr std::size_t HELP_COLUMN = 26;

// Pads `left` to the help column: "  -l, --link PATH" has 17 characters and gets 9 blanks. At 26
// characters or more it gets two blanks, so the help never touches the option.
void add_usage_line(std::string& usage, const std::string& left, const char* help) {
    std::string line = left;
    // A left side too long for the column pushes the help one blank along.
    line.append(line.size() < HELP_COLUMN ? HELP_COLUMN - line.size() : 2, ' ');
    for (const char* part = help; *part != '\0'; ++part) {
        line += *part;
        if (*part == '\n') {
            line.append(HELP_COLUMN, ' ');
        }
    }
    usage += line + "\n";
}

std::string make_usage() {
    std::string usage = USAGE_HEAD;
    for (const option_row& row : OPTION_ROWS) {
        // Both prefixes are 8 characters long, so the long names line up whether or not a row has
        // a short one.
        std::string left = row.short_name != 0 ? std::string("  -") + row.short_name + ", --"
                                               : std::string("      --");
        left += row.name;
        if (row.argument != nullptr) {
            left += std::string(" ") + row.argument;
        }
        add_usage_line(usage, left, row.help);
    }
    add_usage_line(usage, "  -h, --help", "print this help");
    add_usage_line(usage, "      --version", "print the version");
    return usage;
}

constexpr int HELP_OPTION = 'h';
// Just above the range of an unsigned char, so it cannot be mistaken for a short option's letter.
constexpr int VERSION_OPTION = 256;
// Rows without a short name get this plus their index: "line", row 0, is 257 and "status", row 8,
// is 265.
constexpr int FIRST_LONG_ONLY = 257;

} // namespace

const char* sim_usage() {
    // Built on the first call and kept until the program exits, so the returned pointer stays
    // valid; a plain local string would be gone on return.
    static const std::string usage = make_usage();
    return usage.c_str();
}

sim_parse_result sim_parse_options(int argc, char** argv, sim_options& options) {
    const auto& rows = OPTION_ROWS;
    std::vector<option> long_options;
    // The leading colon makes getopt_long return ':' for a missing value instead of '?', which is
    // how the two error messages below are told apart.
    std::string short_options = ":h";
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const option_row& row = rows[i];
        const int code =
            row.short_name != 0 ? row.short_name : FIRST_LONG_ONLY + static_cast<int>(i);
        // With a null flag pointer getopt_long returns `code` itself, so the long and short
        // spellings of an option arrive as the same number.
        long_options.push_back(
            {row.name, row.argument != nullptr ? required_argument : no_argument, nullptr, code});
        if (row.short_name != 0) {
            short_options += row.short_name;
            short_options += row.argument != nullptr ? ":" : "";
        }
    }
    long_options.push_back({"help", no_argument, nullptr, HELP_OPTION});
    long_options.push_back({"version", no_argument, nullptr, VERSION_OPTION});
    // getopt_long finds the end of the array by this all-zero entry, so it has to stay last.
    long_options.push_back({nullptr, 0, nullptr, 0});
    // Starts from the defaults on each call, so nothing carries over from an earlier parse.
    options = sim_options{};
    // Zero, rather than the usual 1, makes glibc restart its scanner completely, so the function
    // can be called more than once in a process.
    optind = 0;
    // Silences getopt's own messages; the reason goes back to the caller instead.
    opterr = 0;
    int code = 0;
    while ((code = getopt_long(argc, argv, short_options.c_str(), long_options.data(), nullptr)) !=
           -1) {
        // Returns at once, leaving later words unread: --help --bad shows the help, while --bad
        // --help is a usage error.
        if (code == HELP_OPTION) {
            return {sim_parse_outcome::help, ""};
        }
        if (code == VERSION_OPTION) {
            return {sim_parse_outcome::version, ""};
        }
        const option_row* row = nullptr;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            // The codes '?' and ':' equal no row's letter or index code, so errors from
            // getopt_long leave `row` null.
            const bool short_match = rows[i].short_name != 0 && rows[i].short_name == code;
            if (short_match || code == FIRST_LONG_ONLY + static_cast<int>(i)) {
                row = &rows[i];
            }
        }
        if (row == nullptr) {
            const char* word = argv[optind - 1];
            return {sim_parse_outcome::usage_error,
                    std::string(code == ':' ? "missing value" : "unknown option") + ": " + word};
        }
        if (!row->set(options, optarg)) {
            return {sim_parse_outcome::usage_error, std::string(row->bad) + ": " + optarg};
        }
    }
    // GNU getopt_long moves words that are not options behind the options, so even a stray word at
    // the front is found here, after the options have been handled.
    if (optind < argc) {
        return {sim_parse_outcome::usage_error,
                std::string("unexpected argument: ") + argv[optind]};
    }
    return {sim_parse_outcome::run, ""};
}
