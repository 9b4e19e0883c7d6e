// SPDX-License-Identifier: MIT
// Every fault a board or a device path can show, at every phase where it can
// strike, against both tools: each run ends within its bound with the
// documented message and exit status, and what a tool reports as written is
// what the board holds.
#include "board_fixture.hpp"

#include <array>
#include <cstring>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

using bytes = std::vector<uint8_t>;

std::string hex_of(const bytes& data) {
    static const char* digits = "0123456789abcdef";
    std::string text;
    for (const uint8_t b : data) {
        text += digits[b >> 4U];
        text += digits[b & 0xFU];
    }
    return text;
}

std::string oversized_frame() {
    bytes frame(5000, 'a');
    frame.push_back(0xC0);
    return hex_of(frame);
}

// The phases where a fault can strike, in this order.
enum phase_index { READ, WRITE, GET, LOAD, DUMP, PHASES };

const char* const HUNG_UP = "the device hung up";
const char* const FAILS = "fails"; // boardset names no reason: the run just fails

struct fault {
    const char* name;
    std::vector<std::string> args;
    // Per phase: null when the run succeeds, else the reason boardreg names.
    std::array<const char*, PHASES> outcome;
    bool lands = true;         // the board carries the command out before the fault
    bool unplug_later = false; // the test pulls the board while the tool waits
    bool slow = false;         // too slow for answers of a whole chunk
};

std::array<const char*, PHASES> all(const char* reason) {
    return {FAILS, FAILS, reason, reason, reason};
}

const std::vector<fault>& faults() {
    const char* const letter_k = "the answer letter 0x6b is not an answer letter";
    const char* const cut_short = "a frame shorter than a header (3 bytes)";
    static const std::vector<fault> every = {
        {"silent, then unplugged", {"--silent"}, all(HUNG_UP), false, true},
        {"unplugged before the answer", {"--hangup"}, all(HUNG_UP), false},
        {"unplugged after a while", {"--delay", "300", "--hangup"}, all(HUNG_UP), false},
        {"unplugged inside the answer", {"--cut", "5"}, all(HUNG_UP)},
        {"noise before the answer",
         {"--before", "41 42 43"},
         all("the answer letter 0x41 is not an answer letter")},
        {"empty frames before the answer", {"--before", "c0 c0 c0 c0"}, {}},
        {"stray escapes before the answer", {"--before", "db 41 db"}, {}},
        {"a frame over 4096 bytes before the answer", {"--before", oversized_frame()}, {}},
        {"bad letter", {"--letter", "k"}, all(letter_k)},
        {"letter A", {"--letter", "A"}, all("the answer letter 0x41 is not an answer letter")},
        {"upper-case letter",
         {"--letter", "R"},
         all("the answer letter 0x52 is not an answer letter")},
        {"status 0", {"--status", "0"}, {FAILS, nullptr, "status 0", "status 0", "status 0"}},
        {"status 2", {"--status", "2"}, {FAILS, nullptr, "status 2", "status 2", "status 2"}},
        {"length above 1728", {"--length", "1729"}, all("length field 1729 above 1728")},
        {"length beyond the frame",
         {"--length", "1000"},
         {FAILS, FAILS, "the frame carries 1 of 1000 payload bytes",
          "the frame carries 0 of 1000 payload bytes",
          "the frame carries 900 of 1000 payload bytes"}},
        {"length below what was asked",
         {"--length", "3"},
         {FAILS, FAILS, "the frame carries 1 of 3 payload bytes",
          "the frame carries 0 of 3 payload bytes",
          "the answer carries 3 of the 900 bytes asked for"}},
        {"frame cut inside the header", {"--truncate", "3"}, all(cut_short)},
        {"frame cut inside the payload",
         {"--truncate", "6"},
         {FAILS, nullptr, nullptr, nullptr, "the frame carries 2 of 900 payload bytes"}},
        {"one byte at a time", {"--trickle", "120"}, {}, true, false, true},
        // Every tool's run holds the link: which of two answers is its own
        // cannot be told, and the one behind may be the real one.
        {"two answers in one read",
         {"--after", "c0 77 00 00 01 c0"},
         all("an answer that no command asked for")},
    };
    return every;
}

// boardreg's status says what kind of failure the reason is.
constexpr int BY_REASON = -1;
int boardreg_status(const std::string& reason) {
    if (reason == HUNG_UP) {
        return 6;
    }
    return reason.rfind("no answer", 0) == 0 ? 5 : 7;
}

// Where a fault strikes and how the run ends either way. In the outputs,
// {tty} stands for the device and {reason} for the fault's reason; boardreg's
// are its standard output and then its standard error.
struct phase {
    const char* name;
    phase_index index;
    const char* binary;
    std::vector<std::string> args; // after -d
    unsigned command;              // the command the fault strikes
    bool big_answer;               // the struck answer carries a whole chunk
    std::string ok_out;
    int ok_status;
    std::string fail_out;
    int fail_status;
    std::string ok_flash;       // what the flash holds after a good run
    bool fail_may_land;         // after a failed run, the flash holds ok_flash if the fault lands
    int ok_frames, fail_frames; // commands the board received (-1: not counted)
};

void PrintTo(const phase& p, std::ostream* out) {
    *out << p.name;
}

std::string filled(std::string text, const std::string& tty, const char* reason) {
    for (const auto& [key, value] :
         {std::pair<std::string, std::string>{"{tty}", tty}, {"{reason}", reason ? reason : ""}}) {
        for (std::size_t at = text.find(key); at != std::string::npos; at = text.find(key)) {
            text.replace(at, key.size(), value);
        }
    }
    return text;
}

const std::string ZEROS_2000 =
    "00000000  00 00 00 00 00 00 00 00  00 00 00 00 00 00 00 00  |................|\n*\n"
    "000007d0\n";

const std::vector<phase>& phases() {
    static const std::vector<phase> every = {
        {"boardset read",
         READ,
         BOARDSET_BIN,
         {"-w", "0,1,0"},
         1,
         false,
         CLOSED,
         0,
         "ERROR: FAIL TO SEND COMMAND\nERROR: FAIL TO READ OUT BOARD ON {tty}\n",
         255,
         std::string("\x01\x00\x01\x00", 4),
         false,
         2,
         1},
        {"boardset write",
         WRITE,
         BOARDSET_BIN,
         {"-w", "1,1,1"},
         2,
         false,
         CLOSED,
         0,
         "ERROR: FAIL TO SEND COMMAND\n" + CLOSED,
         255,
         std::string("\x01\x01\x01\x01", 4),
         true,
         2,
         2},
        {"boardreg get",
         GET,
         BOARDREG_BIN,
         {"get", "0x10"},
         1,
         false,
         "0x00\n" + CLOSED,
         0,
         "ERROR: FAIL TO READ REGISTER 0x10 ON {tty}: {reason}\n" + CLOSED,
         BY_REASON,
         "",
         false,
         1,
         1},
        {"boardreg load",
         LOAD,
         BOARDREG_BIN,
         {"load", "0x20", "BLOCK"},
         2,
         false,
         CLOSED,
         0,
         "ERROR: FAIL TO WRITE 1500 BYTES AT 0x20 ON {tty}: {reason}\n" + CLOSED,
         BY_REASON,
         "",
         false,
         3,
         2},
        {"boardreg dump",
         DUMP,
         BOARDREG_BIN,
         {"dump", "0x20", "2000"},
         2,
         true,
         ZEROS_2000 + CLOSED,
         0,
         "ERROR: FAIL TO READ 2000 BYTES AT 0x20 ON {tty}: {reason}\n" + CLOSED,
         BY_REASON,
         "",
         false,
         3,
         2},
    };
    return every;
}

class fault_matrix : public board_test, public ::testing::WithParamInterface<phase> {
  protected:
    // Runs the phase's tool; for `unplug_later`, pulls the board meanwhile.
    process_result run_phase(const phase& p, const fault& f) {
        std::vector<std::string> args = p.args;
        for (auto& arg : args) {
            arg = arg == "BLOCK" ? dir.file("block.bin") : arg;
        }
        if (!f.unplug_later) {
            return on_board(p.binary, args);
        }
        process_result result;
        std::thread tool([&] { result = on_board(p.binary, args); });
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        frames_before_unplug = sim->frames().size();
        sim->stop();
        tool.join();
        return result;
    }
    std::size_t frames_before_unplug = 0;
};

const bytes LOAD_BLOCK = [] {
    bytes block(1500);
    for (std::size_t i = 0; i < block.size(); ++i) {
        block[i] = static_cast<uint8_t>(i * 31 + 7);
    }
    return block;
}();

TEST_P(fault_matrix, EndsWithTheDocumentedOutcome) {
    const phase& p = GetParam();
    const std::string flash = dir.file("flash.bin");
    write_file(dir.file("block.bin"), std::string(LOAD_BLOCK.begin(), LOAD_BLOCK.end()));
    for (const fault& f : faults()) {
        if (f.slow && p.big_answer) {
            continue;
        }
        std::remove(flash.c_str());
        std::vector<std::string> args{"--settings", "1,0,0,0",    "--flash",
                                      flash,        "--fault-at", std::to_string(p.command)};
        args.insert(args.end(), f.args.begin(), f.args.end());
        start_sim(args);
        const std::string tty = sim->tty();
        const auto run = run_phase(p, f);
        const char* reason = f.outcome[p.index];
        const bool fails = reason != nullptr;
        const std::string what = std::string(p.name) + ": " + f.name;
        EXPECT_FALSE(run.timed_out) << what;
        const bool boardreg = p.binary == std::string(BOARDREG_BIN);
        EXPECT_EQ(boardreg ? run.out + run.err : run.out,
                  filled(fails ? p.fail_out : p.ok_out, tty, reason))
            << what;
        const int fail_status =
            p.fail_status == BY_REASON && fails ? boardreg_status(reason) : p.fail_status;
        EXPECT_EQ(run.exit_status, fails ? fail_status : p.ok_status) << what;

        // What the tool reports as done is on the board, and nothing more.
        const bool written = !fails || (p.fail_may_land && f.lands);
        EXPECT_TRUE(read_file(flash) == (written ? p.ok_flash : "")) << what;
        const int frames = fails ? p.fail_frames : p.ok_frames;
        const std::size_t received = f.unplug_later ? frames_before_unplug : sim->frames().size();
        if (frames >= 0) {
            EXPECT_EQ(received, static_cast<std::size_t>(frames)) << what;
        }
        if (p.index == LOAD && !fails) {
            const std::string raw = dir.file("back.bin");
            const auto back = on_board(BOARDREG_BIN, {"dump", "-o", raw, "0x20", "1500"});
            EXPECT_EQ(back.exit_status, 0) << what;
            EXPECT_TRUE(read_file(raw) == std::string(LOAD_BLOCK.begin(), LOAD_BLOCK.end()))
                << what;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Phases, fault_matrix, ::testing::ValuesIn(phases()),
                         [](const ::testing::TestParamInfo<phase>& param_info) {
                             std::string name = param_info.param.name;
                             for (char& c : name) {
                                 c = c == ' ' ? '_' : c;
                             }
                             return name;
                         });

// The device paths a user can get wrong, for both tools.
class path_faults : public board_test {};

TEST_F(path_faults, EachToolNamesTheDeviceAndItsStatusSaysSo) {
    start_sim({});
    const std::string file = dir.file("not-a-tty");
    write_file(file, "x");
    struct path_case {
        std::string path;
        std::string port_message;
        std::string reason; // boardreg names it behind the path
    };
    std::vector<path_case> cases = {
        {dir.file("missing"),
         "failed to open COM port " + dir.file("missing") + " - No such file or directory",
         "No such file or directory"},
        {dir.path(), "failed to open COM port " + dir.path() + " - Is a directory",
         "Is a directory"},
        {file, "failed to open COM port " + file + " - not a terminal", "not a terminal"},
    };
    for (const char* binary : {BOARDSET_BIN, BOARDREG_BIN}) {
        for (const auto& c : cases) {
            std::vector<std::string> args{"-d", c.path};
            const bool boardreg = std::string(binary) == BOARDREG_BIN;
            if (boardreg) {
                args.insert(args.end(), {"get", "1"});
            }
            const auto run = run_tool(binary, args);
            if (boardreg) {
                EXPECT_EQ(run.err,
                          "ERROR: FAIL TO CONNECT BOARD ON " + c.path + ": " + c.reason + "\n")
                    << c.path;
                EXPECT_EQ(run.out, "") << c.path;
            } else {
                EXPECT_EQ(run.out, "ERROR: " + c.port_message +
                                       "\nERROR: FAIL TO CONNECT BOARD ON " + c.path + "\n")
                    << c.path;
                EXPECT_EQ(run.err, "") << c.path;
            }
            EXPECT_EQ(run.exit_status, boardreg ? 3 : 255);
        }
    }
    EXPECT_EQ(read_file(file), "x");
    EXPECT_TRUE(sim->frames().empty());
}

TEST_F(path_faults, ADeviceTheUserMayNotOpenIsPermissionDenied) {
    start_sim({});
    // As root, the tools run as nobody against the emulator's terminal (root's,
    // mode 0620); as anyone else, against that terminal (their own) with its
    // mode taken away: a terminal, so the port's own checks let it through
    // to the open, which the kernel refuses.
    std::string path = sim->tty();
    std::vector<std::string> as_user;
    const bool root = geteuid() == 0;
    if (root) {
        as_user = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
        struct stat info {};
        ASSERT_EQ(stat(path.c_str(), &info), 0);
        ASSERT_EQ(info.st_mode & S_IRWXO, 0U);
        // The build tree may sit where nobody may go: run copies from here.
        ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    } else {
        ASSERT_EQ(chmod(path.c_str(), 0), 0);
    }
    for (const std::string binary : {BOARDSET_BIN, BOARDREG_BIN}) {
        std::string runnable = binary;
        if (root) {
            runnable = dir.file(binary.substr(binary.rfind('/') + 1));
            write_file(runnable, read_file(binary));
            ASSERT_EQ(chmod(runnable.c_str(), 0755), 0);
        }
        std::vector<std::string> argv = as_user;
        const auto tool = tool_argv(runnable);
        argv.insert(argv.end(), tool.begin(), tool.end());
        argv.insert(argv.end(), {"-d", path});
        if (binary == BOARDREG_BIN) {
            argv.insert(argv.end(), {"set", "1", "1"});
        }
        const auto run = run_process(argv);
        if (binary == BOARDREG_BIN) {
            EXPECT_EQ(run.err, "ERROR: FAIL TO CONNECT BOARD ON " + path + ": Permission denied\n");
            EXPECT_EQ(run.exit_status, 3);
        } else {
            EXPECT_EQ(run.out, "ERROR: failed to open COM port " + path +
                                   " - Permission denied\nERROR: FAIL TO CONNECT BOARD ON " + path +
                                   "\n");
            EXPECT_EQ(run.exit_status, 255);
        }
    }
    EXPECT_TRUE(sim->frames().empty());
}

} // namespace
