// SPDX-License-Identifier: MIT
// The emulator as the tests lean on it: it starts only when it can do its job,
// never takes a path that is not its own, and stops at once when told.
#include "board_fixture.hpp"
#include "child_process.hpp"
#include <boardlink/link.hpp>

#include "frame.hpp"
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

using namespace boardlink;

namespace {

using bytes = std::vector<uint8_t>;

class boardsim_test : public board_test {
  protected:
    // Writes one command frame to the emulator's terminal and leaves the
    // answer unread; returns once the emulator has logged the frame.
    void send_unanswered(const bytes& body) {
        const int fd = open(sim->tty().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        const int size = slip_encode(body.data(), static_cast<int>(body.size()));
        ASSERT_EQ(write(fd, codec.tx_buffer.data(), static_cast<std::size_t>(size)), size);
        close(fd);
        for (int i = 0; i < 500 && sim->frames().empty(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_EQ(sim->frames().size(), 1U);
    }
    static bool exists(const std::string& path) {
        struct stat info {};
        return lstat(path.c_str(), &info) == 0;
    }
};

TEST_F(boardsim_test, StopsAtOnceWhateverItIsDoingAndRemovesItsLink) {
    const std::string many_bytes(2 * 30000, 'a'); // more than a terminal holds
    const std::vector<std::vector<std::string>> busy = {
        {"--delay", "600000"},
        {"--trickle", "10000"},
        {"--after", many_bytes},
    };
    const std::string link = dir.file("board");
    for (const int signal : {SIGTERM, SIGINT}) {
        for (const auto& args : busy) {
            std::vector<std::string> all{"--link", link};
            all.insert(all.end(), args.begin(), args.end());
            start_sim(all);
            send_unanswered({CMD_READ_SETTINGS, 0, 0, 0});
            // 0 is a normal exit: a kill after the stop's grace period gives -1.
            EXPECT_EQ(sim->stop(signal), 0) << args[0] << " " << signal;
            EXPECT_FALSE(exists(link)) << args[0] << " " << signal;
        }
    }
}

TEST_F(boardsim_test, TakesALinkPathOnlyWhenNothingIsThere) {
    const std::string link = dir.file("board");
    const std::string other = dir.file("other");
    write_file(other, "keep");
    struct link_case {
        const char* name;
        std::function<void()> make;
        bool refused;
    };
    const std::vector<link_case> cases = {
        {"a file", [&] { write_file(link, "keep"); }, true},
        {"a symlink to a file", [&] { EXPECT_EQ(symlink(other.c_str(), link.c_str()), 0); }, true},
        {"a symlink to nothing",
         [&] { EXPECT_EQ(symlink(dir.file("gone").c_str(), link.c_str()), 0); }, false},
        // What an emulator killed with SIGKILL leaves: a link to a terminal
        // that another program may hold by now.
        {"a stale link into /dev/pts", [&] { EXPECT_EQ(symlink("/dev/pts/0", link.c_str()), 0); },
         false},
        {"a symlink elsewhere in /dev", [&] { EXPECT_EQ(symlink("/dev/null", link.c_str()), 0); },
         true},
    };
    for (const auto& c : cases) {
        std::remove(link.c_str());
        c.make();
        if (c.refused) {
            // It ends by itself: no time of the test's decides the outcome.
            std::vector<std::string> argv = tool_argv(BOARDSIM_BIN);
            argv.insert(argv.end(), {"--link", link});
            const auto run = run_process(argv);
            EXPECT_FALSE(run.timed_out) << c.name;
            EXPECT_EQ(run.exit_status, 1) << c.name;
            EXPECT_EQ(run.err, "boardsim: cannot link " + link + ": it exists\n") << c.name;
            if (std::string(c.name).find("elsewhere") == std::string::npos) {
                EXPECT_EQ(read_file(link), "keep") << c.name;
            }
        } else {
            // It goes on to serve: its first line, the terminal, says so.
            sim_process served({"--link", link}, dir.file("log"));
            EXPECT_EQ(served.tty().substr(0, 9), "/dev/pts/") << c.name;
            EXPECT_EQ(served.stop(), 0) << c.name;
        }
    }
    EXPECT_EQ(read_file(other), "keep");
}

TEST_F(boardsim_test, RefusesToStartWhenItCannotDoItsJob) {
    const std::string unwritable = dir.file("missing") + "/flash.bin";
    struct start_case {
        std::vector<std::string> args;
        bool stdout_full;
        int status;
        std::string err;
    };
    const std::string file = dir.file("settings.txt");
    write_file(file, "keep");
    const std::string fifo = dir.file("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Second names of a file of the test's, where others may write: a hard
    // link to a file of root's, put there by another user, would be written.
    const std::string precious = dir.file("precious");
    write_file(precious, "keep");
    std::vector<std::string> second_names;
    for (const mode_t shared : {mode_t{01777}, mode_t{0770}}) {
        const std::string folder = dir.file("shared" + std::to_string(shared));
        ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
        ASSERT_EQ(chmod(folder.c_str(), shared), 0);
        second_names.push_back(folder + "/frames");
        ASSERT_EQ(link(precious.c_str(), second_names.back().c_str()), 0);
    }
    const std::string other_names =
        ": a file with other names, where others may write, is not written\n";
    const std::vector<start_case> cases = {
        {{"--log", second_names[0]},
         false,
         1,
         "boardsim: cannot open " + second_names[0] + other_names},
        {{"--violations", second_names[0]},
         false,
         1,
         "boardsim: cannot open " + second_names[0] + other_names},
        {{"--log", second_names[1]},
         false,
         1,
         "boardsim: cannot open " + second_names[1] + other_names},
        {{"--violations", second_names[1]},
         false,
         1,
         "boardsim: cannot open " + second_names[1] + other_names},
        {{"--line", file}, false, 2, "boardsim: cannot serve " + file + ": not a terminal\n"},
        {{"--line", fifo}, false, 2, "boardsim: cannot serve " + fifo + ": not a terminal\n"},
        {{"--line", "/dev/null"}, false, 2, "boardsim: cannot serve /dev/null: not a terminal\n"},
        {{"--line", dir.file("gone")},
         false,
         1,
         "boardsim: cannot serve " + dir.file("gone") + ": No such file or directory\n"},
        {{"--flash", unwritable},
         false,
         2,
         "boardsim: cannot write " + unwritable + ": No such file or directory\n"},
        {{}, true, 1, "boardsim: cannot print the terminal's path: No space left on device\n"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> argv = tool_argv(BOARDSIM_BIN);
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        std::array<int, 2> err{};
        ASSERT_EQ(pipe2(err.data(), O_CLOEXEC), 0);
        const int out = c.stdout_full ? open("/dev/full", O_WRONLY | O_CLOEXEC) : -1;
        const pid_t pid = spawn_process(argv, {-1, out, err[1]});
        close(err[1]);
        if (out >= 0) {
            close(out);
        }
        EXPECT_EQ(wait_process(pid, std::chrono::seconds(5)), c.status);
        std::string message(256, '\0');
        const ssize_t got = read(err[0], message.data(), message.size());
        message.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
        close(err[0]);
        EXPECT_EQ(message, c.err);
    }
    EXPECT_EQ(read_file(file), "keep");
    EXPECT_EQ(read_file(precious), "keep");
}

// A record file that is a fifo whose reader never reads: the records that
// do not fit are dropped (said once), the board goes on answering, and a
// stop ends it at once, its link removed.
TEST_F(boardsim_test, AnUnreadFifoNeitherStallsTheBoardNorHoldsOffItsStop) {
    const std::string link = dir.file("board");
    const std::string fifo = dir.file("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC); // never reads
    ASSERT_GE(reader, 0);
    const std::string data = dir.file("data");
    write_file(data, std::string(65535, '\x5a'));
    std::vector<std::string> argv = tool_argv(BOARDSIM_BIN);
    argv.insert(argv.end(), {"--link", link, "--log", fifo, "--log-limit", "0"});
    background_run board(argv, dir.file("out"), dir.file("err"));
    ASSERT_TRUE(eventually([&] { return exists(link); }));
    // Each chunk logs about 1800 bytes, and a pipe holds 64 KiB.
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(run_tool(BOARDREG_BIN, {"-d", link, "load", "0", data}).exit_status, 0);
    }
    EXPECT_EQ(run_tool(BOARDREG_BIN, {"-d", link, "get", "0"}).exit_status, 0);
    board.send(SIGTERM);
    const process_end end = board.wait(std::chrono::seconds(3));
    EXPECT_EQ(end.exit_status, 0);
    EXPECT_FALSE(exists(link));
    EXPECT_EQ(read_file(dir.file("err")),
              "boardsim: " + fifo + " is not being read; records that do not fit are dropped\n");
    close(reader);
}

// The host's end of a terminal the emulator is given: a pseudo-terminal
// whose slave the emulator serves, left as a fresh one comes (echo, line
// editing, CR to NL), which the emulator must undo.
struct given_terminal {
    int host = -1;
    std::string path;
    given_terminal() {
        host = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        std::array<char, 64> name{};
        if (host >= 0 && grantpt(host) == 0 && unlockpt(host) == 0 &&
            ptsname_r(host, name.data(), name.size()) == 0) {
            path = name.data();
        }
    }
    ~given_terminal() { hang_up(); }
    given_terminal(const given_terminal&) = delete;
    given_terminal& operator=(const given_terminal&) = delete;
    void hang_up() {
        if (host >= 0) {
            close(host);
            host = -1;
        }
    }
    // Sends one command and returns the first frame that comes back.
    bytes exchange(const bytes& body) const {
        const int size = slip_encode(body.data(), static_cast<int>(body.size()));
        if (write(host, codec.tx_buffer.data(), static_cast<std::size_t>(size)) != size) {
            return {};
        }
        slip_reset();
        pollfd ready{host, POLLIN, 0};
        while (poll(&ready, 1, 5000) == 1) {
            uint8_t byte = 0;
            if (read(host, &byte, 1) != 1) {
                break;
            }
            slip_decode_byte(byte);
            if (slip_take_frame() == 1) {
                return bytes(codec.rx_buffer.begin(), codec.rx_buffer.begin() + 5);
            }
        }
        return {};
    }
};

TEST_F(boardsim_test, ServesATerminalItIsGivenAndEndsWhenItIsGone) {
    given_terminal line;
    ASSERT_FALSE(line.path.empty());
    std::vector<std::string> argv = tool_argv(BOARDSIM_BIN);
    // The eighth command is held back for ten seconds.
    argv.insert(argv.end(), {"--line", line.path, "--settings", "1,2,3,4", "--fault-at", "8",
                             "--delay", "10000"});
    background_run sim_run(argv, dir.file("out"), dir.file("err"));
    ASSERT_TRUE(eventually([&] { return read_file(dir.file("out")) == line.path + "\n"; }));

    EXPECT_EQ(line.exchange({CMD_READ_SETTINGS, 0, 0, 0}), (bytes{'1', 0, 4, 1, 1}));
    // A carriage return, an XON and an interrupt character pass as they are.
    for (const uint8_t value : {0x0D, 0x11, 0x03}) {
        EXPECT_EQ(line.exchange({CMD_WRITE_REGISTER, 0, 1, 0x21, value}).size(), 5U);
        EXPECT_EQ(line.exchange({CMD_READ_REGISTER, 0, 1, 0x21, 0}).at(4), value);
    }

    // A hang-up while it holds an answer back is a board losing its power: it
    // does not sit out the delay.
    const int size = slip_encode(std::array<uint8_t, 4>{CMD_READ_SETTINGS, 0, 0, 0}.data(), 4);
    ASSERT_EQ(write(line.host, codec.tx_buffer.data(), static_cast<std::size_t>(size)), size);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    line.hang_up();
    // A pseudo-terminal that hung up never comes back, and its number goes
    // to the next one opened, someone else's: the emulator ends rather than
    // wait for the path.
    // Whoever started it is told that it serves nothing any more.
    const process_end end = sim_run.wait(std::chrono::seconds(2));
    EXPECT_EQ(end.exit_status, 1);
    EXPECT_EQ(read_file(dir.file("err")), "boardsim: " + line.path + " hung up\nboardsim: " +
                                              line.path + " is gone for good\n");
}

// A hang-up while it waits for a command, after a signal had interrupted
// that wait: the read of 0 is the hang-up, whatever errno a signal left.
TEST_F(boardsim_test, AHangUpAfterAnInterruptedWaitEndsIt) {
    given_terminal line;
    ASSERT_FALSE(line.path.empty());
    std::vector<std::string> argv = tool_argv(BOARDSIM_BIN);
    argv.insert(argv.end(), {"--line", line.path});
    background_run sim_run(argv, dir.file("out"), dir.file("err"));
    ASSERT_TRUE(eventually([&] { return read_file(dir.file("out")) == line.path + "\n"; }));
    const std::string report =
        "boardsim: 0 burst sequence errors, 0 bursts abandoned in 0 commands\n";
    sim_run.send(SIGUSR1);
    ASSERT_TRUE(eventually([&] { return read_file(dir.file("err")) == report; }));
    line.hang_up();
    const process_end end = sim_run.wait(std::chrono::seconds(3));
    EXPECT_FALSE(end.timed_out) << "the hang-up was not seen";
    EXPECT_EQ(end.exit_status, 1);
    EXPECT_EQ(read_file(dir.file("err")), report + "boardsim: " + line.path +
                                              " hung up\nboardsim: " + line.path +
                                              " is gone for good\n");
}

TEST_F(boardsim_test, ReadsNumbersAsDecimalOrHex) {
    for (const auto& [text, status] :
         std::vector<std::pair<std::string, uint8_t>>{{"010", 10}, {"0x10", 16}, {"08", 8}}) {
        start_sim({"--status", text});
        link_handle link = nullptr;
        ASSERT_EQ(link_open(&link, sim->tty().c_str()), 0);
        command_record command{};
        command.id = CMD_READ_SETTINGS;
        answer_record answer{};
        ASSERT_EQ(link_transact(link, command, &answer), 0) << text;
        EXPECT_EQ(answer.status, status) << text;
        link_close(link);
    }
}

} // namespace

namespace {

// A host that sends without end does not fill the disk: each record file
// stops at its limit, and a file that cannot be written ends only its
// logging; each said once, and the emulator serves on.
TEST_F(boardsim_test, ItsRecordFilesStopAtTheirLimitAndNeverEndIt) {
    const std::string log = dir.file("frames");
    const std::string link = dir.file("board");
    std::vector<std::string> argv = tool_argv(BOARDSIM_BIN);
    argv.insert(argv.end(), {"--link", link, "--log", log, "--log-limit", "40"});
    background_run sim_run(argv, dir.file("out"), dir.file("err"));
    ASSERT_TRUE(eventually([&] { return access(link.c_str(), F_OK) == 0; }));
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(run_tool(BOARDREG_BIN, {"-d", link, "get", "0x10"}).exit_status, 0) << i;
    }
    // Fifteen bytes a frame: two fit in 40.
    EXPECT_EQ(read_file(log), "72 00 01 10 00\n72 00 01 10 00\n");
    sim_run.send(SIGTERM);
    EXPECT_EQ(sim_run.wait().exit_status, 0);
    EXPECT_EQ(read_file(dir.file("err")),
              "boardsim: " + log +
                  " reached its limit of 40 bytes (--log-limit); no more is kept\n");

    // A log that holds an earlier run's bytes counts them: with ten there,
    // two frames fill 40 bytes exactly, and 39 take one.
    const std::string earlier = "0123456789";
    for (const auto& [limit, kept] : {std::pair<const char*, int>{"40", 2}, {"39", 1}}) {
        write_file(log, earlier);
        std::vector<std::string> again = tool_argv(BOARDSIM_BIN);
        again.insert(again.end(), {"--link", link, "--log", log, "--log-limit", limit});
        background_run bounded(again, dir.file("out"), dir.file("err"));
        ASSERT_TRUE(eventually([&] { return access(link.c_str(), F_OK) == 0; }));
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(run_tool(BOARDREG_BIN, {"-d", link, "get", "0x10"}).exit_status, 0) << i;
        }
        std::string expected = earlier;
        for (int i = 0; i < kept; ++i) {
            expected += "72 00 01 10 00\n";
        }
        EXPECT_EQ(read_file(log), expected) << limit;
        bounded.send(SIGTERM);
        EXPECT_EQ(bounded.wait().exit_status, 0);
    }

    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to make a device node";
    }
    const std::string device = dir.file("full"); // the test's own, never the system's
    ASSERT_EQ(mknod(device.c_str(), S_IFCHR | 0600, makedev(1, 7)), 0);
    std::vector<std::string> full = tool_argv(BOARDSIM_BIN);
    full.insert(full.end(), {"--link", link, "--log", device});
    background_run on_full(full, dir.file("out"), dir.file("err"));
    ASSERT_TRUE(eventually([&] { return access(link.c_str(), F_OK) == 0; }));
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(run_tool(BOARDREG_BIN, {"-d", link, "get", "0x10"}).exit_status, 0) << i;
    }
    EXPECT_EQ(read_file(dir.file("err")),
              "boardsim: cannot write " + device + ": No space left on device; no more is kept\n");
}

} // namespace
