// SPDX-License-Identifier: MIT
// The tools on the real USB CDC-ACM driver, inside the test guest: the host
// side is /dev/ttyACM0 (cdc_acm), the board is the emulator on the gadget
// side, /dev/ttyGS0, and an unplug is the gadget leaving the bus.
#include "process.hpp"

#include <array>
#include <cstdlib>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace {

// The last `count` lines of `text`, each cut to 80 characters.
std::string last_lines(const std::string& text, std::size_t count) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        const std::size_t stop = end == std::string::npos ? text.size() : end;
        lines.push_back(text.substr(start, std::min<std::size_t>(stop - start, 80)) + "\n");
        start = stop + 1;
    }
    std::string tail;
    for (std::size_t i = lines.size() > count ? lines.size() - count : 0; i < lines.size(); ++i) {
        tail += lines[i];
    }
    return tail;
}

using namespace std::chrono;
using namespace std::chrono_literals;

const char* const HOST_LINE = "/dev/ttyACM0";
const char* const BOARD_LINE = "/dev/ttyGS0";
const char* const STABLE_NAME = "/dev/serial/by-id/usb-boardset_concentrator_guest0001-if00";
const char* const UDC = "/sys/kernel/config/usb_gadget/g1/UDC";
const std::string CLOSED = "Note : USB port closed \n";

std::string program(const char* name) {
    const char* dir = std::getenv("GUEST_BIN");
    return std::string(dir != nullptr ? dir : "/guest/bin") + "/" + name;
}

bool exists(const char* path) {
    struct stat node {};
    return stat(path, &node) == 0;
}

std::string settings_lines(int valid, int ant, int select, int function) {
    return "datavalid: " + std::to_string(valid) + "\nant: " + std::to_string(ant) +
           "\nled select: " + std::to_string(select) +
           "\nled function: " + std::to_string(function) + "\n";
}

class real_driver : public ::testing::Test {
  protected:
    scratch_dir dir;
    std::unique_ptr<background_run> board;

    void SetUp() override { plug(); }
    void TearDown() override {
        stop_board();
        plug();
    }

    // The emulator on the gadget side, with `args`; its frame log in the
    // scratch folder.
    void start_board(const std::vector<std::string>& args = {}) {
        stop_board();
        std::remove(dir.file("frames.log").c_str());
        std::vector<std::string> argv = {program("boardsim"), "--line", BOARD_LINE, "--log",
                                         dir.file("frames.log")};
        argv.insert(argv.end(), args.begin(), args.end());
        board =
            std::make_unique<background_run>(argv, dir.file("board.out"), dir.file("board.err"));
        ASSERT_TRUE(eventually([&] { return !read_file(dir.file("board.out")).empty(); }))
            << read_file(dir.file("board.err"));
    }
    void stop_board() {
        if (board) {
            board->send(SIGTERM);
            (void)board->wait(5s);
            board.reset();
        }
    }
    std::string frames() const { return read_file(dir.file("frames.log")); }

    static void unplug() {
        write_file(UDC, "\n");
        ASSERT_TRUE(eventually([] { return !exists(HOST_LINE); }));
    }
    static void plug() {
        if (!exists(HOST_LINE)) {
            write_file(UDC, "dummy_udc.0\n");
        }
        ASSERT_TRUE(eventually([] { return exists(HOST_LINE) && exists(STABLE_NAME); }, 10s));
    }

    static process_result tool(const char* name, std::vector<std::string> args,
                               const char* device = HOST_LINE) {
        args.insert(args.begin(), {program(name), "-d", device});
        return run_process(args, 20s);
    }
    // Runs the tool in the background, output in the scratch folder.
    std::unique_ptr<background_run> tool_in_background(const char* name,
                                                       std::vector<std::string> args,
                                                       const std::string& tag) const {
        args.insert(args.begin(), {program(name), "-d", HOST_LINE});
        return std::make_unique<background_run>(args, dir.file(tag + ".out"),
                                                dir.file(tag + ".err"));
    }
    std::string block_file(const std::string& name, std::size_t size) const {
        std::string data(size, '\0');
        for (std::size_t i = 0; i < size; ++i) {
            data[i] = static_cast<char>((i * 7 + i / 256) & 0xFF);
        }
        write_file(dir.file(name), data);
        return dir.file(name);
    }
};

TEST_F(real_driver, ReadsWritesAndLeavesTheSameDataAlone) {
    start_board({"--settings", "1,0,0,0"});
    struct settings_row {
        std::vector<std::string> args;
        std::string out;
        const char* last_frame; // the last command the board got
    };
    const std::vector<settings_row> rows = {
        {{}, settings_lines(1, 0, 0, 0) + CLOSED, "31 00 00 00"},
        {{"-w", "1,1,0"}, CLOSED, "30 00 03 00 01 01 00"},
        {{}, settings_lines(1, 1, 1, 0) + CLOSED, "31 00 00 00"},
        {{"-w", "1,1,0"}, "same data as in flash -> do nothing\n" + CLOSED, "31 00 00 00"},
    };
    for (const auto& row : rows) {
        const auto run = tool("boardset", row.args);
        EXPECT_EQ(run.out, row.out) << run.err;
        EXPECT_EQ(run.exit_status, 0);
        const std::string log = frames();
        EXPECT_EQ(log.substr(log.rfind('\n', log.size() - 2) + 1),
                  std::string(row.last_frame) + "\n");
    }
}

TEST_F(real_driver, LoadsAndDumpsTheLargestBlock) {
    start_board();
    const std::string block = block_file("block.bin", 65535);
    const auto load = tool("boardreg", {"load", "0", block});
    ASSERT_EQ(load.exit_status, 0) << load.out << load.err;
    const auto dump = tool("boardreg", {"dump", "-o", dir.file("back.bin"), "0", "65535"});
    ASSERT_EQ(dump.exit_status, 0) << dump.out << dump.err;
    EXPECT_TRUE(read_file(block) == read_file(dir.file("back.bin")));
}

// What `list` reads from sysfs for a real USB board: the gadget's ids and
// strings, and the stable name; the gadget's own end is no board.
TEST_F(real_driver, ListsTheBoardWithItsUsbIdentity) {
    const auto run = run_process({program("boardreg"), "list"}, 20s);
    EXPECT_EQ(run.out, std::string(HOST_LINE) + "\t1d6b:0104\t" + STABLE_NAME +
                           "\tguest0001\tboardset\tconcentrator\n");
    EXPECT_EQ(run.exit_status, 0);
}

// An unplug while a run waits: the run fails at once with its error lines,
// and after the replug a fresh run works.
TEST_F(real_driver, AnUnplugEndsTheRunAndAReplugBringsTheBoardBack) {
    struct unplug_row {
        const char* name;
        std::vector<std::string> board_args;
        const char* tool;
        std::vector<std::string> args;
    };
    const std::string block = block_file("block.bin", 65535);
    const std::vector<unplug_row> rows = {
        {"a settings read's wait", {"--fault-at", "1", "--delay", "10000"}, "boardset", {}},
        {"a register read's wait",
         {"--fault-at", "1", "--delay", "10000"},
         "boardreg",
         {"get", "1"}},
        // 110 chunks, 20 ms each at the board: the unplug comes mid-burst.
        {"a 65535-byte load", {"--delay", "20"}, "boardreg", {"load", "0", block}},
        {"a 65535-byte dump", {"--delay", "20"}, "boardreg", {"dump", "0", "65535"}},
    };
    for (const auto& row : rows) {
        start_board(row.board_args);
        auto run = tool_in_background(row.tool, row.args, "run");
        std::this_thread::sleep_for(500ms);
        unplug();
        const auto unplugged = steady_clock::now();
        const process_end end = run->wait(10s);
        const auto took = duration_cast<milliseconds>(steady_clock::now() - unplugged);
        // boardset says it on standard output, boardreg on standard error
        // with its status for a hang-up.
        const bool boardset = std::string(row.tool) == "boardset";
        EXPECT_EQ(end.exit_status, boardset ? 255 : 6) << row.name;
        EXPECT_LT(took, 2000ms) << row.name;
        const std::string out = read_file(dir.file(boardset ? "run.out" : "run.err"));
        EXPECT_EQ(out.rfind("ERROR: ", 0), 0U) << row.name << ": " << out;

        plug();
        const auto fresh = tool("boardreg", {"set", "7", "0x5a"});
        EXPECT_EQ(fresh.exit_status, 0)
            << row.name << ": " << fresh.out << fresh.err << "the board's last frames:\n"
            << last_lines(read_file(dir.file("frames.log")), 6) << read_file(dir.file("board.err"));
        EXPECT_EQ(tool("boardreg", {"get", "7"}).out, "0x5a\n") << row.name;
    }
}

// A run that gives up while the board holds its answer back leaves that
// answer on its way: the next run, on another register, must never print it.
// A run that times out or is stopped settles the line first; a killed one
// cannot. Its answer is then the next run's to drain, once it is on the
// host: here another program holds the line open meanwhile, so the driver
// takes the answer in when it comes. (With the line open nowhere, the
// answer waits in the board's USB queue and may reach the next run only
// after its command went out: the documented limit of a SIGKILL, which a
// test cannot assert either way.)
TEST_F(real_driver, AnAbandonedRunsAnswerIsNeverTheNextRunsValue) {
    struct abandon_row {
        const char* name;
        const char* delay;                   // of the first run's answer, in ms
        std::vector<std::string> first_args; // the run that gives up on 0x10
        int signal;                          // sent 200 ms into its wait; 0: none
        milliseconds next_run_after;         // from the first run's end
    };
    // A failed run waits up to 500 ms for the answer it is owed: these come
    // within that.
    const std::vector<abandon_row> rows = {
        {"timed out", "600", {"-t", "300", "get", "0x10"}, 0, 0ms},
        {"stopped with SIGTERM", "600", {"get", "0x10"}, SIGTERM, 0ms},
        {"killed, the next run after the late answer", "1000", {"get", "0x10"}, SIGKILL, 1500ms},
        {"killed, the next run long after", "1000", {"get", "0x10"}, SIGKILL, 3000ms},
    };
    for (const auto& row : rows) {
        // Commands 1 and 2 set the registers; the third, the first run's, is delayed.
        start_board({"--fault-at", "3", "--delay", row.delay});
        ASSERT_EQ(tool("boardreg", {"set", "0x10", "0xaa"}).exit_status, 0);
        ASSERT_EQ(tool("boardreg", {"set", "0x20", "0x55"}).exit_status, 0);
        const int holder = row.signal == SIGKILL
                               ? open(HOST_LINE, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC)
                               : -1;
        EXPECT_TRUE(row.signal != SIGKILL || holder >= 0) << row.name;
        auto first = tool_in_background("boardreg", row.first_args, "first");
        ASSERT_TRUE(eventually([&] { return frames().find("72 00 01 10") != std::string::npos; }));
        if (row.signal != 0) {
            std::this_thread::sleep_for(200ms);
            first->send(row.signal);
        }
        const process_end end = first->wait(10s);
        EXPECT_NE(end.exit_status, 0) << row.name;
        std::this_thread::sleep_for(row.next_run_after);
        const auto next = tool("boardreg", {"get", "0x20"});
        if (holder >= 0) {
            close(holder);
        }
        EXPECT_EQ(next.out, "0x55\n") << row.name;
    }
}

// What another program may leave on the line: the driver keeps a terminal's
// settings from one open to the next.
TEST_F(real_driver, FlagsLeftOnTheLineChangeNothing) {
    struct flag_row {
        const char* name;
        void (*set)(termios&);
    };
    const std::vector<flag_row> rows = {
        {"istrip", [](termios& t) { t.c_iflag |= ISTRIP; }},
        {"igncr", [](termios& t) { t.c_iflag |= IGNCR; }},
        {"inlcr", [](termios& t) { t.c_iflag |= INLCR; }},
        {"icrnl", [](termios& t) { t.c_iflag |= ICRNL; }},
        {"crtscts", [](termios& t) { t.c_cflag |= CRTSCTS; }},
        {"parenb", [](termios& t) { t.c_cflag |= PARENB; }},
        {"cs7", [](termios& t) { t.c_cflag = (t.c_cflag & ~CSIZE) | CS7; }},
        {"icanon and echo", [](termios& t) { t.c_lflag |= ICANON | ECHO; }},
    };
    start_board({"--settings", "1,13,10,141"}); // CR, NL and a byte with its high bit set
    for (const auto& row : rows) {
        const int fd = open(HOST_LINE, O_RDWR | O_NOCTTY | O_NONBLOCK);
        ASSERT_GE(fd, 0);
        termios tty{};
        ASSERT_EQ(tcgetattr(fd, &tty), 0);
        cfmakeraw(&tty);
        row.set(tty);
        ASSERT_EQ(tcsetattr(fd, TCSANOW, &tty), 0) << row.name;
        close(fd);

        for (const uint8_t value : {0x0D, 0x0A, 0x8D, 0x11, 0xC0}) {
            const std::string hex = "0x" + std::string(1, "0123456789abcdef"[value >> 4]) +
                                    std::string(1, "0123456789abcdef"[value & 15]);
            EXPECT_EQ(tool("boardreg", {"set", "3", hex}).exit_status, 0) << row.name;
            EXPECT_EQ(tool("boardreg", {"get", "3"}).out, hex + "\n") << row.name;
        }
        const auto read = tool("boardset", {});
        EXPECT_EQ(read.out, settings_lines(1, 13, 10, 141) + CLOSED) << row.name;
        EXPECT_EQ(read.exit_status, 0) << row.name;
    }
}

TEST_F(real_driver, TwoProgramsAtOnceEachGetTheirOwnValues) {
    start_board();
    ASSERT_EQ(tool("boardreg", {"set", "0x30", "0x11"}).exit_status, 0);
    ASSERT_EQ(tool("boardreg", {"set", "0x31", "0x22"}).exit_status, 0);
    // Each program reads its register over and over, the two at once.
    const auto loop = [&](const char* address) {
        return std::vector<std::string>{"sh", "-c",
                                        "for i in $(seq 25); do \"$0\" -d " +
                                            std::string(HOST_LINE) + " get " + address +
                                            " || exit 1; done",
                                        program("boardreg")};
    };
    background_run first(loop("0x30"), dir.file("first.out"), dir.file("first.err"));
    background_run second(loop("0x31"), dir.file("second.out"), dir.file("second.err"));
    EXPECT_EQ(first.wait(60s).exit_status, 0) << read_file(dir.file("first.err"));
    EXPECT_EQ(second.wait(60s).exit_status, 0) << read_file(dir.file("second.err"));
    std::string first_expected;
    std::string second_expected;
    for (int i = 0; i < 25; ++i) {
        first_expected += "0x11\n";
        second_expected += "0x22\n";
    }
    EXPECT_EQ(read_file(dir.file("first.out")), first_expected);
    EXPECT_EQ(read_file(dir.file("second.out")), second_expected);
}

// The long-running example follows the board by its stable name across an
// unplug and replug, and has let go of the old descriptor by then: the board
// comes back as ttyACM0.
TEST_F(real_driver, ALongRunningProgramFollowsTheBoardAcrossAReplug) {
    start_board();
    ASSERT_EQ(tool("boardreg", {"set", "0x40", "0x99"}).exit_status, 0);
    const std::string out = dir.file("watch.out");
    background_run watch({program("watch_register"), STABLE_NAME, "0x40", "100"}, out,
                         dir.file("watch.err"));
    const std::string value = "register 0x40: 0x99\n";
    const auto count = [&](const std::string& what) {
        const std::string text = read_file(out);
        std::size_t n = 0;
        for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
            ++n;
        }
        return n;
    };
    ASSERT_TRUE(eventually([&] { return count(value) >= 3; }, 10s)) << read_file(out);
    unplug();
    ASSERT_TRUE(eventually([&] { return count("lost the board") == 1; }, 5s)) << read_file(out);
    std::this_thread::sleep_for(300ms);
    plug();
    ASSERT_TRUE(eventually([&] { return count("the board is back\n") == 1; }, 10s))
        << read_file(out);
    const std::size_t before = count(value);
    ASSERT_TRUE(eventually([&] { return count(value) >= before + 3; }, 10s)) << read_file(out);
    EXPECT_TRUE(exists(HOST_LINE)) << "the board came back under another name";
    watch.send(SIGTERM);
    EXPECT_EQ(watch.wait(5s).exit_status, 0);
    // Nothing but values, one loss and one return.
    std::istringstream lines(read_file(out));
    for (std::string line; std::getline(lines, line);) {
        const bool known = line + "\n" == value || line == "the board is back" ||
                           line.rfind("lost the board: ", 0) == 0;
        EXPECT_TRUE(known) << line;
    }
}

// A board that has stopped reading, its buffers full: what a run sends stays
// in the driver, and a failed run must not then sit in the driver's closing
// wait (30 s) for output the board never takes.
TEST_F(real_driver, AFailedRunDoesNotWaitForOutputTheBoardNeverTakes) {
    start_board();
    board->send(SIGSTOP);
    // Another program fills the board's buffers until nothing more goes and
    // is killed: a kill ends its own closing wait, and what it left in the
    // driver goes with it.
    const pid_t filler = fork();
    if (filler == 0) {
        const int fd = open(HOST_LINE, O_RDWR | O_NOCTTY | O_NONBLOCK);
        std::array<char, 4096> junk{};
        while (fd >= 0) {
            if (write(fd, junk.data(), junk.size()) <= 0) {
                std::this_thread::sleep_for(10ms);
            }
        }
        _exit(1);
    }
    ASSERT_GT(filler, 0);
    std::this_thread::sleep_for(3s);
    kill(filler, SIGKILL);
    const auto killed = steady_clock::now();
    int status = -1;
    ASSERT_EQ(waitpid(filler, &status, 0), filler);
    ASSERT_LT(steady_clock::now() - killed, 5s) << "a killed writer still waited at close";
    const std::string block = block_file("block.bin", 65535);
    struct stuck_row {
        const char* name;
        std::vector<std::string> args;
    };
    const std::vector<stuck_row> rows = {
        {"a register read", {"-t", "500", "get", "1"}},
        {"a load", {"-t", "500", "load", "0", block}},
    };
    for (const auto& row : rows) {
        const auto started = steady_clock::now();
        const auto run = tool("boardreg", row.args);
        const auto took = duration_cast<milliseconds>(steady_clock::now() - started);
        // No answer, or no room for the command on the driver's full
        // buffers: either way the time limit's status, within the limit.
        EXPECT_EQ(run.exit_status, 5) << row.name << ": " << run.err;
        EXPECT_TRUE(run.err.find("no answer within 500 ms") != std::string::npos ||
                    run.err.find("the board takes no more data") != std::string::npos)
            << row.name << ": " << run.err;
        EXPECT_LT(took, 3000ms) << row.name << ": " << run.err;
    }
    board->send(SIGCONT);
}

} // namespace
