// Every fault a board or a device path can show, at every phase where it can
// strike, against both tools: each run ends within its bound with the
// documented message and exit status, and what a tool reports as written is
// what the board holds.
#include "board_fixture.hpp"

#include <cstring>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

using bytes = std::vector<uint8_t>;

// Ends the expected output of every phase except a failed "boardset read", which stops without it.
const std::string CLOSED = "Note : USB port closed \n";

// Two digits for each byte, high half first and no blanks between them, so 0xC0 becomes "c0".
std::string hex_of(const bytes& data) {
    static const char* digits = "0123456789abcdef";
    std::string text;
    for (const uint8_t b : data) {
        text += digits[b >> 4U];
        text += digits[b & 0xFU];
    }
    return text;
}

// The closing 0xC0 ends the overlong frame, so the true answer behind it starts as a frame of its
// own and can still be accepted.
std::string oversized_frame() {
    bytes frame(5000, 'a');
    frame.push_back(0xC0);
    return hex_of(frame);
}

// One way for the board to misbehave, with the outcome expected from each kind of run. The two
// settings flags differ only for "bad status", which the settings read notices and the settings
// write does not.
struct fault {
    const char* name;
    std::vector<std::string> args;
    bool fails_settings_read;  // boardset's read, which checks the status
    bool fails_settings_write; // boardset's write, which does not
    const char* reason;        // boardreg's reason (its start), or null: no failure
    bool unplug_later = false; // the test pulls the board while the tool waits
    bool slow = false;         // too slow for answers of a whole chunk
};

const char* const HUNG_UP = "the device hung up";

// Built on first use and shared by all phases. Rows with a null reason are disturbances that the
// tools must get over, so those runs have to succeed in full.
const std::vector<fault>& faults() {
    static const std::vector<fault> all = {
        {"silent, then unplugged", {"--silent"}, true, true, HUNG_UP, true},
        {"unplugged before the answer", {"--hangup"}, true, true, HUNG_UP},
        {"unplugged inside the answer", {"--cut", "5"}, true, true, HUNG_UP},
        {"noise before the answer",
         {"--before", "41 42 43"},
         true,
         true,
         "the answer letter 0x41 is not an answer letter"},
        {"empty frames before the answer", {"--before", "c0 c0 c0 c0"}, false, false, nullptr},
        {"stray escapes before the answer", {"--before", "db 41 db"}, false, false, nullptr},
        {"a frame over 4096 bytes before the answer",
         {"--before", oversized_frame()},
         false,
         false,
         nullptr},
        {"bad letter",
         {"--letter", "k"},
         true,
         true,
         "the answer letter 0x6b is not an answer letter"},
        {"upper-case letter",
         {"--letter", "R"},
         true,
         true,
         "the answer letter 0x52 is not an answer letter"},
        {"bad status", {"--status", "0"}, true, false, "status 0"},
        {"length above 1728", {"--length", "1729"}, true, true, "length field 1729 above 1728"},
        {"length beyond the frame", {"--length", "1000"}, true, true, "the frame carries "},
        {"frame cut short",
         {"--truncate", "3"},
         true,
         true,
         "a frame shorter than a header (3 bytes)"},
        {"one byte at a time", {"--trickle", "120"}, false, false, nullptr, false, true},
        {"two answers in one read", {"--after", "c0 77 00 00 01 c0"}, false, false, nullptr},
    };
    return all;
}

// Where a fault strikes and how the run should end either way.
struct phase {
    // Also steers the test: the body compares it to choose the expected output, the prefix
    // "boardreg" selects that tool's rules, and the generated test name comes from it. Renaming a
    // phase means changing those comparisons too.
    const char* name;
    const char* binary;
    std::vector<std::string> args; // after -d
    // Counted from 1. With read chunks of 900 bytes, a dump of 2000 needs 900, 900 and 200, so
    // striking command 2 hits the middle of the burst.
    unsigned command;              // the command the fault strikes
    bool settings_read;
    bool big_answer; // the struck answer carries a whole chunk
};

// GoogleTest finds this overload by argument type and prints the phase's name instead of the raw
// bytes of the struct.
void PrintTo(const phase& p, std::ostream* out) {
    *out << p.name;
}

class fault_matrix : public board_test, public ::testing::WithParamInterface<phase> {
  protected:
    // Runs the phase's tool; for `unplug_later`, pulls the board meanwhile.
    process_result run_phase(const phase& p, const fault& f) {
        // Works on a copy because the phase is shared by every fault. "BLOCK" stands for a path in
        // the test's own directory, which is not known yet when the phases are listed.
        std::vector<std::string> args = p.args;
        for (auto& arg : args) {
            arg = arg == "BLOCK" ? dir.file("block.bin") : arg;
        }
        if (!f.unplug_later) {
            return on_board(p.binary, args);
        }
        // on_board returns only when the tool has ended, so it runs in a thread while this one
        // pulls the board. The result is read after the join, when nothing writes to it any more.
        process_result result;
        std::thread tool([&] { result = on_board(p.binary, args); });
        // Gives the tool time to open the port and start waiting on the silent board. Pulled too
        // early, the board would cause a failed open instead of a hang-up.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        sim->stop();
        tool.join();
        return result;
    }
};

const bytes LOAD_BLOCK = [] {
    bytes block(1500);
    for (std::size_t i = 0; i < block.size(); ++i) {
        // Starts 7, 38, 69 and repeats only every 256 bytes. As 600 is no multiple of 256, a write
        // chunk stored in another's place would change the content.
        block[i] = static_cast<uint8_t>(i * 31 + 7);
    }
    return block;
}();

// Runs one phase against each fault in turn, with a new board every time. The run's output is
// compared as a whole, after the reason has been checked and cut out for boardreg, and then the
// board's contents are checked against what was reported.
TEST_P(fault_matrix, EndsWithTheDocumentedOutcome) {
    const phase& p = GetParam();
    const std::string flash = dir.file("flash.bin");
    write_file(dir.file("block.bin"), std::string(LOAD_BLOCK.begin(), LOAD_BLOCK.end()));
    for (const fault& f : faults()) {
        // An answer with a whole chunk would take too long one byte at a time, so the dump phase
        // leaves this fault out.
        if (f.slow && p.big_answer) {
            continue;
        }
        // Settings stored under an earlier fault would otherwise pass for the result of this run.
        std::remove(flash.c_str());
        std::vector<std::string> args{"--settings", "1,0,0,0",    "--flash",
                                      flash,        "--fault-at", std::to_string(p.command)};
        args.insert(args.end(), f.args.begin(), f.args.end());
        start_sim(args);
        const std::string tty = sim->tty();
        const auto run = run_phase(p, f);
        const std::string phase_name = p.name;
        // True only when the name starts with "boardreg": rfind with position 0 looks nowhere
        // else.
        const bool boardreg = phase_name.rfind("boardreg", 0) == 0;
        const bool fails = boardreg          ? f.reason != nullptr
                           : p.settings_read ? f.fails_settings_read
                                             : f.fails_settings_write;
        // boardreg names the reason behind the step; its start is checked.
        std::string out = run.out;
        // Checks the reason, then removes it, so that the comparisons below need only the fixed
        // text. "ON <tty>: the device hung up" becomes "ON <tty>", with the newline kept.
        if (boardreg && fails) {
            const std::size_t device = out.find(tty + ": ");
            // Must stop the test, since the positions computed next are meaningless when the
            // device is not found.
            ASSERT_NE(device, std::string::npos) << p.name << ": " << f.name;
            const std::size_t colon = device + tty.size();
            // The 2 skips the colon and the blank. Only as many characters as the table gives are
            // compared, so "the frame carries " may be followed by any count.
            EXPECT_EQ(out.substr(colon + 2, std::strlen(f.reason)), f.reason)
                << p.name << ": " << f.name;
            const std::size_t end = out.find('\n', colon);
            out = out.substr(0, colon) + out.substr(end);
        }
        const std::string what = std::string(p.name) + ": " + f.name;
        EXPECT_FALSE(run.timed_out) << what;

        std::string expected;
        int status = 0;
        // A good read shows the 1,0,0,0 that the board was started with. A failed one names the
        // device and exits with 255.
        if (phase_name == "boardset read") {
            expected = fails ? "ERROR: FAIL TO SEND COMMAND\nERROR: FAIL TO READ OUT BOARD ON " +
                                   tty + "\n"
                             : "datavalid: 1\nant: 0\nled select: 0\nled function: 0\n" + CLOSED;
            status = fails ? 255 : 0;
        } else if (phase_name == "boardset write") {
            // The status stays 0 even when the command fails; the error line is the only sign of
            // it.
            expected = (fails ? "ERROR: FAIL TO SEND COMMAND\n" : "") + CLOSED;
        } else if (phase_name == "boardreg get") {
            // No register has been written on this new board, so a successful get shows 0x00.
            expected = (fails ? "ERROR: FAIL TO READ REGISTER 0x10 ON " + tty + "\n"
                              : std::string("0x00\n")) +
                       CLOSED;
            status = fails ? 255 : 0;
        } else if (phase_name == "boardreg load") {
            expected = (fails ? "ERROR: FAIL TO WRITE 1500 BYTES AT 0x20 ON " + tty + "\n"
                              : std::string()) +
                       CLOSED;
            status = fails ? 255 : 0;
        } else {
            // Only the error line at the start is checked for a dump. Without a failure the prefix
            // is empty and matches trivially, and setting expected to the output makes the later
            // comparison pass.
            const std::string prefix =
                fails ? "ERROR: FAIL TO READ 2000 BYTES AT 0x20 ON " + tty + "\n" : "";
            EXPECT_EQ(out.substr(0, prefix.size()), prefix) << what;
            expected = out; // the listing itself is checked elsewhere
            status = fails ? 255 : 0;
        }
        EXPECT_EQ(out, expected) << what;
        EXPECT_EQ(run.exit_status, status) << what;

        // What was reported as written is what the board holds.
        if (phase_name == "boardset write") {
            // The write sets the three fields after the first to 1, so a completed write leaves
            // four bytes of 1. A spoiled answer does not tell whether the board had already stored
            // them, so a failed run may leave either nothing or all four, but no partial record.
            const std::string held = read_file(flash);
            if (!fails) {
                EXPECT_EQ(held, std::string("\x01\x01\x01\x01", 4)) << what;
            } else {
                EXPECT_TRUE(held.empty() || held == std::string("\x01\x01\x01\x01", 4)) << what;
            }
        }
        if (phase_name == "boardreg load" && !fails) {
            // Reads the block back from the same board. The fault was tied to command 2, which the
            // load has already used up, so the dump is not struck.
            const std::string raw = dir.file("back.bin");
            const auto back = on_board(BOARDREG_BIN, {"dump", "-o", raw, "0x20", "1500"});
            EXPECT_EQ(back.exit_status, 0) << what;
            // Comparing inside EXPECT_TRUE keeps a mismatch from printing 1500 raw bytes.
            EXPECT_TRUE(read_file(raw) == std::string(LOAD_BLOCK.begin(), LOAD_BLOCK.end()))
                << what;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Phases, fault_matrix,
    ::testing::Values(
        phase{"boardset read", BOARDSET_BIN, {}, 1, true, false},
        phase{"boardset write", BOARDSET_BIN, {"-w", "1,1,1"}, 2, false, false},
        phase{"boardreg get", BOARDREG_BIN, {"get", "0x10"}, 1, false, false},
        phase{"boardreg load", BOARDREG_BIN, {"load", "0x20", "BLOCK"}, 2, false, false},
        phase{"boardreg dump", BOARDREG_BIN, {"dump", "0x20", "2000"}, 2, false, true}),
    [](const ::testing::TestParamInfo<phase>& param_info) {
        // GoogleTest does not accept blanks in test names, so "boardset read" becomes
        // "boardset_read".
        std::string name = param_info.param.name;
        for (char& c : name) {
            c = c == ' ' ? '_' : c;
        }
        return name;
    });

// The device paths a user can get wrong, for both tools.
class path_faults : public board_test {};

// A board is running but its terminal is never passed to the tools, so the frame log must stay
// empty. The paths fail at different steps: the missing one and the directory cannot be opened,
// while the plain file opens and then fails to be configured as a terminal.
TEST_F(path_faults, EachToolNamesTheDeviceAndExits255) {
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
        {file, "failed to configure COM port " + file,
         "the line cannot be configured: Inappropriate ioctl for device"},
    };
    for (const char* binary : {BOARDSET_BIN, BOARDREG_BIN}) {
        for (const auto& c : cases) {
            std::vector<std::string> args{"-d", c.path};
            // Compares the text; comparing the two pointers would not be reliable.
            const bool boardreg = std::string(binary) == BOARDREG_BIN;
            if (boardreg) {
                args.insert(args.end(), {"get", "1"});
            }
            const auto run = run_tool(binary, args);
            EXPECT_EQ(run.out, "ERROR: " + c.port_message + "\nERROR: FAIL TO CONNECT BOARD ON " +
                                   c.path + (boardreg ? ": " + c.reason : "") + "\n")
                << binary << " " << c.path;
            EXPECT_EQ(run.exit_status, 255);
        }
    }
    // The plain file was opened before it was refused, so this checks that it was neither
    // truncated nor written to.
    EXPECT_EQ(read_file(file), "x");
    EXPECT_TRUE(sim->frames().empty());
}

TEST_F(path_faults, ADeviceTheUserMayNotOpenIsPermissionDenied) {
    start_sim({});
    // As root, the tools run as nobody against the emulator's terminal (root's,
    // mode 0620); as anyone else, against a file they may not open.
    std::string path = sim->tty();
    std::vector<std::string> as_user;
    // Root passes ordinary permission checks, so the denial can only be seen when the tools run
    // under another user id.
    const bool root = geteuid() == 0;
    if (root) {
        as_user = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
        struct stat info {};
        ASSERT_EQ(stat(path.c_str(), &info), 0);
        // If other users had any access to the terminal, the refusal expected below would not be
        // certain, so the test stops here.
        ASSERT_EQ(info.st_mode & S_IRWXO, 0U);
        // The build tree may sit where nobody may go: run copies from here.
        ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    } else {
        path = dir.file("locked");
        write_file(path, "");
        // With no permission bits set, even the file's owner is refused.
        ASSERT_EQ(chmod(path.c_str(), 0), 0);
    }
    for (const std::string binary : {BOARDSET_BIN, BOARDREG_BIN}) {
        std::string runnable = binary;
        if (root) {
            // Keeps the part after the last slash. Mode 0755 then lets the unprivileged user run
            // the copy.
            runnable = dir.file(binary.substr(binary.rfind('/') + 1));
            write_file(runnable, read_file(binary));
            ASSERT_EQ(chmod(runnable.c_str(), 0755), 0);
        }
        // The order matters: setpriv and its options come first, then the tool's command line,
        // then the tool's own arguments. Without root the first part is empty and the tool runs
        // directly.
        std::vector<std::string> argv = as_user;
        const auto tool = tool_argv(runnable);
        argv.insert(argv.end(), tool.begin(), tool.end());
        argv.insert(argv.end(), {"-d", path});
        // Tests the original path, because runnable may by now name the copy.
        if (binary == BOARDREG_BIN) {
            argv.insert(argv.end(), {"set", "1", "1"});
        }
        const auto run = run_process(argv);
        EXPECT_EQ(run.out, "ERROR: failed to open COM port " + path +
                               " - Permission denied\nERROR: FAIL TO CONNECT BOARD ON " + path +
                               (binary == BOARDREG_BIN ? ": Permission denied\n" : "\n"))
            << binary;
        EXPECT_EQ(run.exit_status, 255);
    }
    EXPECT_TRUE(sim->frames().empty());
}

} // namespace
