// SPDX-License-Identifier: MIT
#include "sim_options.hpp"

#include "parse_number.hpp"

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <getopt.h>
#include <string>

namespace {

constexpr const char* USAGE =
    "usage: boardsim [options]\n"
    "Emulates the concentrator board on a pseudo-terminal: prints the terminal's\n"
    "path on the first line of standard output, then answers commands until\n"
    "interrupted (SIGINT or SIGTERM). SIGUSR1 prints the count of burst sequence\n"
    "errors seen so far on standard error, as the exit does when there are any.\n"
    "Numbers are decimal, or hex after 0x.\n"
    "  -l, --link PATH         also make PATH a symlink to the terminal\n"
    "  -s, --settings V,A,S,F  settings block at start (default 0,0,0,0)\n"
    "  -f, --flash FILE        keep the settings block in FILE across runs\n"
    "  -L, --log FILE          append each command frame received, in hex\n"
    "  -V, --violations FILE   append each burst sequence error as it is seen\n"
    "  -n, --fault-at N        misbehave on the N-th command only (default: all)\n"
    "      --status N          answer with this status\n"
    "      --letter C          answer with this letter (a character or 0xNN)\n"
    "      --length N          answer with this length field\n"
    "      --truncate N        cut the answer record to its first N bytes\n"
    "      --before HEX        send these raw bytes ahead of the answer\n"
    "      --after HEX         send these raw bytes behind the answer\n"
    "      --delay MS          wait MS milliseconds before answering\n"
    "      --trickle MS        send the answer one byte at a time, MS apart\n"
    "      --cut N             hang up after sending N bytes of the answer\n"
    "      --stall N           send the first N bytes of the answer, then nothing\n"
    "      --hangup            hang up instead of answering\n"
    "      --silent            never answer\n"
    "      --late MS           send the good answer again MS milliseconds after\n"
    "      --forget            answer every write as done and keep nothing\n"
    "      --random-faults SEED  strike commands at random (overrides the faults\n"
    "                          above): bad letter, bad length, short frame,\n"
    "                          dropped answer or a delay\n"
    "      --fault-rate PERCENT  how many commands --random-faults strikes (10)\n"
    "      --max-delay MS      the longest delay it draws (50)\n"
    "  -h, --help              print this help\n"
    "      --version           print the version\n";

[[noreturn]] void fail_usage(const char* what, const char* value) {
    fprintf(stderr, "boardsim: %s: %s\n%s", what, value, USAGE);
    exit(SIM_EXIT_USAGE);
}

unsigned long number_option(const char* text, unsigned long max, const char* what) {
    unsigned long value = 0;
    if (!parse_number(text, max, value)) {
        fail_usage(what, text);
    }
    return value;
}

uint8_t parse_letter(const char* text) {
    if (text[0] != '\0' && text[1] == '\0') {
        return static_cast<uint8_t>(text[0]);
    }
    return static_cast<uint8_t>(number_option(text, UINT8_MAX, "bad letter"));
}

void parse_settings(const char* text, sim_settings& settings) {
    std::string fields(text);
    std::size_t start = 0;
    for (std::size_t i = 0; i < settings.size(); ++i) {
        const std::size_t comma = fields.find(',', start);
        const bool last = i + 1 == settings.size();
        if ((comma == std::string::npos) != last) {
            fail_usage("bad settings", text);
        }
        const std::string field = fields.substr(start, last ? std::string::npos : comma - start);
        unsigned long value = 0;
        if (!parse_number(field.c_str(), UINT8_MAX, value)) {
            fail_usage("bad settings", text);
        }
        settings[i] = static_cast<uint8_t>(value);
        start = comma + 1;
    }
}

void parse_hex_option(const char* text, std::vector<uint8_t>& bytes) {
    if (!sim_parse_hex(text, bytes)) {
        fail_usage("bad hex bytes", text);
    }
}

} // namespace

sim_options sim_parse_options(int argc, char** argv) {
    enum long_only {
        STATUS = 256,
        LETTER,
        LENGTH,
        TRUNCATE,
        BEFORE,
        AFTER,
        DELAY,
        TRICKLE,
        CUT,
        STALL,
        HANGUP,
        SILENT,
        LATE,
        FORGET,
        RANDOM_FAULTS,
        FAULT_RATE,
        MAX_DELAY,
        VERSION
    };
    static const option long_options[] = {
        {"link", required_argument, nullptr, 'l'},
        {"settings", required_argument, nullptr, 's'},
        {"flash", required_argument, nullptr, 'f'},
        {"log", required_argument, nullptr, 'L'},
        {"violations", required_argument, nullptr, 'V'},
        {"fault-at", required_argument, nullptr, 'n'},
        {"status", required_argument, nullptr, STATUS},
        {"letter", required_argument, nullptr, LETTER},
        {"length", required_argument, nullptr, LENGTH},
        {"truncate", required_argument, nullptr, TRUNCATE},
        {"before", required_argument, nullptr, BEFORE},
        {"after", required_argument, nullptr, AFTER},
        {"delay", required_argument, nullptr, DELAY},
        {"trickle", required_argument, nullptr, TRICKLE},
        {"cut", required_argument, nullptr, CUT},
        {"stall", required_argument, nullptr, STALL},
        {"hangup", no_argument, nullptr, HANGUP},
        {"silent", no_argument, nullptr, SILENT},
        {"late", required_argument, nullptr, LATE},
        {"forget", no_argument, nullptr, FORGET},
        {"random-faults", required_argument, nullptr, RANDOM_FAULTS},
        {"fault-rate", required_argument, nullptr, FAULT_RATE},
        {"max-delay", required_argument, nullptr, MAX_DELAY},
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, VERSION},
        {nullptr, 0, nullptr, 0},
    };
    sim_options options;
    sim_faults& faults = options.faults;
    int option = 0;
    while ((option = getopt_long(argc, argv, "l:s:f:L:V:n:h", long_options, nullptr)) != -1) {
        switch (option) {
        case 'l':
            options.link_path = optarg;
            break;
        case 's':
            parse_settings(optarg, options.settings);
            break;
        case 'f':
            options.flash_path = optarg;
            break;
        case 'L':
            options.log_path = optarg;
            break;
        case 'V':
            options.violations_path = optarg;
            break;
        case 'n':
            faults.fault_at = static_cast<unsigned>(number_option(optarg, UINT_MAX, "bad count"));
            break;
        case STATUS:
            faults.status = static_cast<uint8_t>(number_option(optarg, UINT8_MAX, "bad status"));
            break;
        case LETTER:
            faults.letter = parse_letter(optarg);
            break;
        case LENGTH:
            faults.length = static_cast<unsigned>(number_option(optarg, UINT16_MAX, "bad length"));
            break;
        case TRUNCATE:
            faults.truncate = number_option(optarg, sizeof(answer_record), "bad size");
            break;
        case BEFORE:
            parse_hex_option(optarg, faults.before);
            break;
        case AFTER:
            parse_hex_option(optarg, faults.after);
            break;
        case DELAY:
            faults.delay_ms = static_cast<unsigned>(number_option(optarg, 600000, "bad delay"));
            break;
        case TRICKLE:
            faults.trickle_ms = static_cast<unsigned>(number_option(optarg, 10000, "bad delay"));
            break;
        case CUT:
            faults.cut = number_option(optarg, SIZE_MAX, "bad size");
            break;
        case STALL:
            faults.stall = number_option(optarg, SIZE_MAX, "bad size");
            break;
        case HANGUP:
            faults.hangup = true;
            break;
        case SILENT:
            faults.silent = true;
            break;
        case LATE:
            faults.late_ms = static_cast<unsigned>(number_option(optarg, 600000, "bad delay"));
            break;
        case FORGET:
            faults.forget = true;
            break;
        case RANDOM_FAULTS:
            options.random_faults.enabled = true;
            options.random_faults.generator.seed(static_cast<std::mt19937::result_type>(
                number_option(optarg, UINT32_MAX, "bad seed")));
            break;
        case FAULT_RATE:
            options.random_faults.percent =
                static_cast<unsigned>(number_option(optarg, 100, "bad percentage"));
            break;
        case MAX_DELAY:
            options.random_faults.max_delay_ms =
                static_cast<unsigned>(number_option(optarg, 600000, "bad delay"));
            if (options.random_faults.max_delay_ms == 0) {
                fail_usage("bad delay", optarg);
            }
            break;
        case 'h':
            fputs(USAGE, stdout);
            exit(fflush(stdout) == 0 ? 0 : 1);
        case VERSION:
            puts("boardsim " BOARDSET_VERSION);
            exit(fflush(stdout) == 0 ? 0 : 1);
        default:
            fputs(USAGE, stderr);
            exit(SIM_EXIT_USAGE);
        }
    }
    if (optind < argc) {
        fail_usage("unexpected argument", argv[optind]);
    }
    return options;
}
