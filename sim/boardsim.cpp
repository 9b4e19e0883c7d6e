// boardsim: the concentrator board, emulated on a pseudo-terminal.
//
// Prints the terminal's path as its first line of standard output, then reads
// command frames on the master side and answers each as the board does, until
// SIGINT or SIGTERM. Options make it misbehave, so that the host's handling of
// a bad board can be tried without one.
#include "answer_faults.hpp"
#include "board_model.hpp"

#include <array>
#include <cctype>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <getopt.h>
#include <memory>
#include <poll.h>
#include <string>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace {

constexpr const char* USAGE =
    "usage: boardsim [options]\n"
    "Emulates the concentrator board on a pseudo-terminal: prints the terminal's\n"
    "path on the first line of standard output, then answers commands until\n"
    "interrupted (SIGINT or SIGTERM). SIGUSR1 prints the count of burst sequence\n"
    "errors seen so far on standard error, as the exit does when there are any.\n"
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
    "      --hangup            hang up instead of answering\n"
    "      --silent            never answer\n"
    "  -h, --help              print this help\n";

constexpr int EXIT_BAD_USAGE = 2;

struct sim_options {
    const char* link_path = nullptr;
    const char* flash_path = nullptr;
    const char* log_path = nullptr;
    const char* violations_path = nullptr;
    std::array<uint8_t, 4> settings{};
    sim_faults faults;
};

volatile sig_atomic_t stop_requested = 0;
volatile sig_atomic_t report_requested = 0;

void request_stop(int /*signal*/) {
    stop_requested = 1;
}
void request_report(int /*signal*/) {
    report_requested = 1;
}

[[noreturn]] void fail_usage(const char* what, const char* value) {
    fprintf(stderr, "boardsim: %s: %s\n%s", what, value, USAGE);
    exit(EXIT_BAD_USAGE);
}

unsigned long parse_number(const char* text, unsigned long max, const char* what) {
    char* end = nullptr;
    errno = 0;
    const unsigned long value = strtoul(text, &end, 0);
    if (errno != 0 || end == text || *end != '\0' || value > max || text[0] == '-') {
        fail_usage(what, text);
    }
    return value;
}

uint8_t parse_letter(const char* text) {
    if (text[0] != '\0' && text[1] == '\0') {
        return static_cast<uint8_t>(text[0]);
    }
    return static_cast<uint8_t>(parse_number(text, UINT8_MAX, "bad letter"));
}

void parse_settings(const char* text, std::array<uint8_t, 4>& settings) {
    const char* field = text;
    for (std::size_t i = 0; i < settings.size(); ++i) {
        char* end = nullptr;
        errno = 0;
        const unsigned long value =
            isdigit(static_cast<unsigned char>(*field)) != 0 ? strtoul(field, &end, 10) : ULONG_MAX;
        const char separator = i + 1 < settings.size() ? ',' : '\0';
        if (end == nullptr || errno != 0 || value > UINT8_MAX || *end != separator) {
            fail_usage("bad settings", text);
        }
        settings[i] = static_cast<uint8_t>(value);
        field = end + 1;
    }
}

sim_options parse_options(int argc, char** argv) {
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
        HANGUP,
        SILENT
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
        {"hangup", no_argument, nullptr, HANGUP},
        {"silent", no_argument, nullptr, SILENT},
        {"help", no_argument, nullptr, 'h'},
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
            faults.fault_at = static_cast<unsigned>(parse_number(optarg, UINT_MAX, "bad count"));
            break;
        case STATUS:
            faults.status = static_cast<uint8_t>(parse_number(optarg, UINT8_MAX, "bad status"));
            break;
        case LETTER:
            faults.letter = parse_letter(optarg);
            break;
        case LENGTH:
            faults.length = static_cast<unsigned>(parse_number(optarg, UINT16_MAX, "bad length"));
            break;
        case TRUNCATE:
            faults.truncate = parse_number(optarg, sizeof(answer_record), "bad size");
            break;
        case BEFORE:
            if (!sim_parse_hex(optarg, faults.before)) {
                fail_usage("bad hex bytes", optarg);
            }
            break;
        case AFTER:
            if (!sim_parse_hex(optarg, faults.after)) {
                fail_usage("bad hex bytes", optarg);
            }
            break;
        case DELAY:
            faults.delay_ms = static_cast<unsigned>(parse_number(optarg, 600000, "bad delay"));
            break;
        case TRICKLE:
            faults.trickle_ms = static_cast<unsigned>(parse_number(optarg, 10000, "bad delay"));
            break;
        case CUT:
            faults.cut = parse_number(optarg, SIZE_MAX, "bad size");
            break;
        case HANGUP:
            faults.hangup = true;
            break;
        case SILENT:
            faults.silent = true;
            break;
        case 'h':
            fputs(USAGE, stdout);
            exit(0);
        default:
            fputs(USAGE, stderr);
            exit(EXIT_BAD_USAGE);
        }
    }
    if (optind < argc) {
        fail_usage("unexpected argument", argv[optind]);
    }
    return options;
}

void sleep_ms(unsigned ms) {
    timespec pause{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
    }
}

bool write_all(int fd, const uint8_t* data, std::size_t size) {
    while (size > 0) {
        const ssize_t written = write(fd, data, size);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return false;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

bool load_flash(const char* path, std::array<uint8_t, 4>& settings) {
    FILE* file = fopen(path, "rb");
    if (file == nullptr) {
        return errno == ENOENT; // a new flash keeps the given settings
    }
    std::array<uint8_t, 5> bytes{};
    const std::size_t got = fread(bytes.data(), 1, bytes.size(), file);
    fclose(file);
    if (got != settings.size()) {
        return false;
    }
    std::memcpy(settings.data(), bytes.data(), settings.size());
    return true;
}

// Written aside and renamed, so a killed emulator never leaves half a block.
bool save_flash(const char* path, const std::array<uint8_t, 4>& settings) {
    const std::string temporary = std::string(path) + ".tmp";
    FILE* file = fopen(temporary.c_str(), "wb");
    if (file == nullptr) {
        return false;
    }
    const bool written = fwrite(settings.data(), 1, settings.size(), file) == settings.size();
    const bool closed = fclose(file) == 0;
    return written && closed && rename(temporary.c_str(), path) == 0;
}

struct sim_line {
    int master = -1;
    int slave = -1; // held open so the master never sees a hang-up between clients
    std::array<char, 128> slave_path{};
    const char* link_path = nullptr;
};

bool open_line(sim_line& line) {
    line.master = posix_openpt(O_RDWR | O_NOCTTY);
    if (line.master < 0 || grantpt(line.master) != 0 || unlockpt(line.master) != 0 ||
        ptsname_r(line.master, line.slave_path.data(), line.slave_path.size()) != 0) {
        return false;
    }
    line.slave = open(line.slave_path.data(), O_RDWR | O_NOCTTY);
    if (line.slave < 0) {
        return false;
    }
    termios tty{};
    if (tcgetattr(line.slave, &tty) != 0) {
        return false;
    }
    cfmakeraw(&tty);
    return tcsetattr(line.slave, TCSANOW, &tty) == 0;
}

void remove_link(const sim_line& line) {
    if (line.link_path == nullptr) {
        return;
    }
    std::array<char, 128> target{};
    const ssize_t size = readlink(line.link_path, target.data(), target.size() - 1);
    if (size > 0 && std::strcmp(target.data(), line.slave_path.data()) == 0) {
        unlink(line.link_path);
    }
}

bool make_link(sim_line& line, const char* path) {
    struct stat existing {};
    if (lstat(path, &existing) == 0 && S_ISLNK(existing.st_mode)) {
        unlink(path); // left by an emulator that was killed
    }
    if (symlink(line.slave_path.data(), path) != 0) {
        return false;
    }
    line.link_path = path;
    return true;
}

void log_frame(FILE* log, const uint8_t* frame, std::size_t length) {
    if (log == nullptr) {
        return;
    }
    for (std::size_t i = 0; i < length; ++i) {
        fprintf(log, i == 0 ? "%02x" : " %02x", frame[i]);
    }
    fputc('\n', log);
    fflush(log);
}

struct file_closer {
    void operator()(FILE* file) const { fclose(file); }
};
using file_ptr = std::unique_ptr<FILE, file_closer>;

// Opens `path` for appending, when given; false after saying why it cannot.
bool open_append(const char* path, file_ptr& file) {
    if (path == nullptr) {
        return true;
    }
    file.reset(fopen(path, "a"));
    if (!file) {
        fprintf(stderr, "boardsim: cannot open %s: %s\n", path, strerror(errno));
        return false;
    }
    return true;
}

struct sim_run {
    sim_options options;
    sim_board board{};
    sim_line line;
    file_ptr log;
    file_ptr violations;
    std::size_t violations_written = 0;
    unsigned commands = 0;
    bool hung_up = false;
};

void record_violations(sim_run& run) {
    const auto& seen = run.board.violations;
    for (; run.violations_written < seen.size(); ++run.violations_written) {
        if (run.violations != nullptr) {
            fprintf(run.violations.get(), "command %u: %s\n", run.commands,
                    seen[run.violations_written].c_str());
            fflush(run.violations.get());
        }
    }
}

void report_violations(const sim_run& run) {
    fprintf(stderr, "boardsim: %zu burst sequence errors in %u commands\n",
            run.board.violations.size(), run.commands);
}

// Closes the master, as an unplugged board drops the line.
void hang_up(sim_run& run) {
    close(run.line.master);
    run.line.master = -1;
    run.hung_up = true;
}

void answer_frame(sim_run& run, const std::vector<uint8_t>& frame) {
    ++run.commands;
    log_frame(run.log.get(), frame.data(), frame.size());
    const sim_faults& faults = run.options.faults;
    const bool faulty = sim_faults_apply(faults, run.commands);
    if (faulty && faults.silent) {
        return;
    }
    if (faulty) {
        sleep_ms(faults.delay_ms);
    }
    if (faulty && faults.hangup) {
        hang_up(run);
        return;
    }
    answer_record answer{};
    const std::size_t payload_length = sim_execute(run.board, frame.data(), frame.size(), answer);
    record_violations(run);
    if (run.board.settings_written && run.options.flash_path != nullptr) {
        if (!save_flash(run.options.flash_path, run.board.settings)) {
            fprintf(stderr, "boardsim: cannot save %s: %s\n", run.options.flash_path,
                    strerror(errno));
        }
        run.board.settings_written = false;
    }
    std::vector<uint8_t> bytes = sim_answer_bytes(answer, payload_length, faults, faulty);
    const bool cut = faulty && faults.cut && *faults.cut < bytes.size();
    if (cut) {
        bytes.resize(*faults.cut);
    }
    // The host gives a burst up at a chunk whose answer it cannot take.
    if (faulty && (cut || sim_host_rejects(bytes, payload_length))) {
        sim_abandon_burst(run.board);
    }
    if (faulty && faults.trickle_ms > 0) {
        for (const uint8_t byte : bytes) {
            (void)write_all(run.line.master, &byte, 1);
            sleep_ms(faults.trickle_ms);
        }
    } else {
        (void)write_all(run.line.master, bytes.data(), bytes.size());
    }
    if (cut) {
        sleep_ms(50); // let the host take in the part that came
        hang_up(run);
    }
}

// Decodes what the host sent and answers every complete frame.
void serve(sim_run& run) {
    sigset_t waiting_mask;
    sigprocmask(SIG_SETMASK, nullptr, &waiting_mask);
    sigdelset(&waiting_mask, SIGINT);
    sigdelset(&waiting_mask, SIGTERM);
    sigdelset(&waiting_mask, SIGUSR1);
    std::array<uint8_t, SLIP_BUFFER_SIZE> chunk{};
    while (stop_requested == 0 && !run.hung_up) {
        if (report_requested != 0) {
            report_requested = 0;
            report_violations(run);
        }
        pollfd entry{run.line.master, POLLIN, 0};
        const int ready = ppoll(&entry, 1, nullptr, &waiting_mask);
        if (ready < 0) {
            continue; // a signal: the loop condition decides
        }
        const ssize_t got = read(run.line.master, chunk.data(), chunk.size());
        if (got <= 0) {
            continue;
        }
        for (ssize_t i = 0; i < got && !run.hung_up; ++i) {
            slip_decode_byte(chunk[static_cast<std::size_t>(i)]);
            if (slip_take_frame() == 1) {
                const auto length = static_cast<std::size_t>(rx_frame_length);
                const std::vector<uint8_t> frame(rx_buffer.begin(), rx_buffer.begin() + length);
                answer_frame(run, frame);
            }
        }
    }
}

} // namespace

int main(int argc, char** argv) {
    sim_run run;
    run.options = parse_options(argc, argv);
    run.board.settings = run.options.settings;
    if (run.options.flash_path != nullptr &&
        !load_flash(run.options.flash_path, run.board.settings)) {
        fprintf(stderr, "boardsim: cannot load %s: not a 4-byte settings block\n",
                run.options.flash_path);
        return 1;
    }
    if (!open_append(run.options.violations_path, run.violations) ||
        !open_append(run.options.log_path, run.log)) {
        return 1;
    }
    // The signals are only let through while the emulator waits for input.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGUSR1);
    sigprocmask(SIG_BLOCK, &stop_signals, nullptr);
    struct sigaction action {};
    action.sa_handler = request_stop;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    action.sa_handler = request_report;
    sigaction(SIGUSR1, &action, nullptr);

    if (!open_line(run.line)) {
        fprintf(stderr, "boardsim: cannot open a pseudo-terminal: %s\n", strerror(errno));
        return 1;
    }
    if (run.options.link_path != nullptr && !make_link(run.line, run.options.link_path)) {
        fprintf(stderr, "boardsim: cannot link %s: %s\n", run.options.link_path, strerror(errno));
        return 1;
    }
    printf("%s\n", run.line.slave_path.data());
    fflush(stdout);

    serve(run);

    remove_link(run.line);
    if (!run.board.violations.empty()) {
        report_violations(run);
    }
    return 0;
}
