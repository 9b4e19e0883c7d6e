// SPDX-License-Identifier: MIT
// What one run leaves to the next: a run that gave up, was interrupted or
// killed hands no answer of its own to the next run; settings another
// program left on the terminal, a board that stops mid-answer, a lock held
// by someone else and an unplug without a controlling terminal all end as
// documented.
#include "board_fixture.hpp"
#include "random_block.hpp"
#include <boardlink/link.hpp>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/file.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

// ThreadSanitizer runs signal handlers at points of its own choosing, at
// times only after a wait has ended: how soon a signal acts is not that
// build's to judge (once, a second signal there acted only after the 500 ms
// settling).
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define BOARDSET_UNDER_THREAD_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define BOARDSET_UNDER_THREAD_SANITIZER 1
#endif
#ifndef BOARDSET_UNDER_THREAD_SANITIZER
#define BOARDSET_UNDER_THREAD_SANITIZER 0
#endif

namespace {

using bytes = std::vector<uint8_t>;
using std::chrono::milliseconds;

class between_runs : public board_test {
  protected:
    std::vector<std::string> tool(const char* binary, std::vector<std::string> args) const {
        std::vector<std::string> argv = tool_argv(binary);
        argv.insert(argv.end(), {"-d", sim->tty()});
        argv.insert(argv.end(), args.begin(), args.end());
        return argv;
    }
    process_result boardreg(const std::vector<std::string>& args) const {
        return run_process(tool(BOARDREG_BIN, args));
    }
    process_result boardset(const std::vector<std::string>& args) const {
        return run_process(tool(BOARDSET_BIN, args));
    }
    std::unique_ptr<background_run> start(const std::vector<std::string>& argv) const {
        return std::make_unique<background_run>(argv, dir.file("bg.out"), dir.file("bg.err"));
    }
    bool frames_reach(std::size_t count) const {
        return eventually([&] { return sim->frames().size() >= count; });
    }
    // A board with settings 1,1,0,1, registers 1 and 2 set and blocks at
    // 0x30 and 0x40 of burst memory, under `faults` that leave good answers
    // good (only slower).
    void start_board(std::vector<std::string> faults) {
        faults.insert(faults.begin(), {"--settings", "1,1,0,1"});
        start_sim(faults);
        ASSERT_EQ(boardreg({"-t", "0", "set", "1", "0x11"}).exit_status, 0);
        ASSERT_EQ(boardreg({"-t", "0", "set", "2", "0x22"}).exit_status, 0);
        ASSERT_EQ(boardreg({"-t", "0", "load", "0x30", file_of("first", "AAAA")}).exit_status, 0);
        ASSERT_EQ(boardreg({"-t", "0", "load", "0x40", file_of("second", "BBBB")}).exit_status, 0);
    }
    std::string file_of(const std::string& name, const std::string& content) const {
        write_file(dir.file(name), content);
        return dir.file(name);
    }
};

// The second run's command and what it must print or write.
struct second_run {
    const char* name;
    std::vector<std::string> args;
    std::string out; // "" : compare the dump file instead
};

const std::vector<second_run> SECOND_RUNS = {
    {"get", {"get", "2"}, "0x22\n"},
    {"dump -o", {"dump", "-o", "@", "0x40", "4"}, ""},
    {"settings read", {}, "datavalid: 1\nant: 1\nled select: 0\nled function: 1\n" + CLOSED},
};

TEST_F(between_runs, ARunThatGaveUpOrWasStoppedHandsNoAnswerToTheNext) {
    struct first_run {
        const char* name;
        int signal; // 0: the time limit ends it
    };
    const std::vector<first_run> firsts = {
        {"-t 100", 0}, {"TERM", SIGTERM}, {"INT", SIGINT}, {"HUP", SIGHUP}};
    for (const auto& first : firsts) {
        for (const auto& second : SECOND_RUNS) {
            const std::string what = std::string(first.name) + ", then " + second.name;
            // The first run's command (the fifth, after the four that set
            // the board up) is answered 400 ms late: after its limit, and
            // well after the signal.
            start_board({"--fault-at", "5", "--delay", "400"});
            const std::size_t before = sim->frames().size();
            if (first.signal == 0) {
                const auto gave_up = boardreg({"-t", "100", "get", "1"});
                EXPECT_EQ(gave_up.exit_status, 5) << what;
            } else {
                const auto run = start(tool(BOARDREG_BIN, {"-t", "0", "get", "1"}));
                ASSERT_TRUE(frames_reach(before + 1)) << what;
                run->send(first.signal);
                const process_end end = run->wait();
                EXPECT_EQ(end.signal, first.signal) << what;
            }
            const std::string dumped = dir.file("dumped");
            std::vector<std::string> args = second.args;
            for (auto& arg : args) {
                arg = arg == "@" ? dumped : arg;
            }
            const auto next = args.empty() ? boardset({}) : boardreg(args);
            EXPECT_EQ(next.exit_status, 0) << what << ": " << next.out;
            if (second.out.empty()) {
                EXPECT_EQ(read_file(dumped), "BBBB") << what;
            } else {
                EXPECT_EQ(next.out, second.out) << what;
            }
        }
    }
}

TEST_F(between_runs, AnInterruptedBurstLeavesTheNextRunItsOwnAnswer) {
    const bytes block = random_block(20000, 3);
    const std::string big = file_of("big.bin", std::string(block.begin(), block.end()));
    struct burst_case {
        const char* name;
        std::vector<std::string> args;
    };
    const std::vector<burst_case> bursts = {
        {"load", {"-t", "0", "load", "0x50", big}},
        {"dump", {"-t", "0", "dump", "-o", dir.file("out.bin"), "0x30", "20000"}},
    };
    for (const int signal : {SIGTERM, SIGINT, SIGKILL}) {
        for (const auto& burst : bursts) {
            for (const char* next_kind : {"get", "settings read"}) {
                const std::string what =
                    std::string(strsignal(signal)) + " in " + burst.name + ", then " + next_kind;
                start_board({"--delay", "60"});
                const std::size_t before = sim->frames().size();
                const auto run = start(tool(BOARDREG_BIN, burst.args));
                ASSERT_TRUE(frames_reach(before + 3)) << what; // the third chunk is out
                run->send(signal);
                EXPECT_EQ(run->wait().signal, signal) << what;
                if (signal == SIGKILL) {
                    // Nothing settles a killed run: its last answer is let
                    // arrive, and the next run's drop takes it.
                    std::this_thread::sleep_for(milliseconds(150));
                }
                const auto next =
                    std::string(next_kind) == "get" ? boardreg({"get", "2"}) : boardset({});
                EXPECT_EQ(next.exit_status, 0) << what << ": " << next.out;
                EXPECT_EQ(next.out, std::string(next_kind) == "get" ? "0x22\n" : SECOND_RUNS[2].out)
                    << what;
                EXPECT_EQ(read_file(dir.file("out.bin")), "") << what << ": a partial dump";
            }
        }
    }
}

TEST_F(between_runs, AStopSignalSettlesTheLineClosesAndEndsByThatSignal) {
    struct stop_case {
        const char* name;
        const char* binary;
        std::vector<std::string> args;
    };
    const bytes block = random_block(3000, 4);
    const std::string data = file_of("data.bin", std::string(block.begin(), block.end()));
    const std::vector<stop_case> cases = {
        {"boardreg get", BOARDREG_BIN, {"-t", "0", "get", "1"}},
        {"boardreg load", BOARDREG_BIN, {"-t", "0", "load", "1", data}},
        {"boardset read", BOARDSET_BIN, {}},
        {"boardset write", BOARDSET_BIN, {"-w", "0,0,0"}},
    };
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        for (const auto& c : cases) {
            const std::string what = std::string(strsignal(signal)) + ", " + c.name;
            // The board never answers the stopped command.
            const bool write = c.args.size() == 2 && c.args[0] == "-w";
            start_sim({"--settings", "1,1,1,1", "--silent", "--fault-at", write ? "2" : "1"});
            const auto run = start(tool(c.binary, c.args));
            ASSERT_TRUE(frames_reach(write ? 2 : 1)) << what;
            const std::size_t sent = sim->frames().size();
            run->send(signal);
            const process_end end = run->wait();
            EXPECT_EQ(end.signal, signal) << what;
            // The owed answer is waited for 500 ms, then 30 ms of quiet.
            EXPECT_LT(end.took, milliseconds(3000)) << what;
            EXPECT_NE((read_file(dir.file("bg.out")) + read_file(dir.file("bg.err"))).find(CLOSED),
                      std::string::npos)
                << what << ": the link was not closed";
            EXPECT_EQ(sim->frames().size(), sent) << what << ": a command after the abandoned one";
        }
    }
}

TEST_F(between_runs, ASecondSignalEndsTheRunAtOnce) {
    // A silent board: the first signal's settling waits 500 ms for the answer.
    start_sim({"--silent"});
    const auto run = start(tool(BOARDREG_BIN, {"-t", "0", "get", "1"}));
    ASSERT_TRUE(frames_reach(1));
    run->send(SIGTERM);
    std::this_thread::sleep_for(milliseconds(50));
    run->send(SIGINT);
    const process_end end = run->wait();
    EXPECT_EQ(end.signal, SIGINT);
#if !BOARDSET_UNDER_THREAD_SANITIZER
    EXPECT_LT(end.took, milliseconds(350)) << "the second signal waited for the settling";
#endif
}

TEST_F(between_runs, AHangUpThatTheParentIgnoredChangesNothing) {
    start_sim({"--delay", "400"});
    std::vector<std::string> argv = {"sh", "-c", "trap '' HUP; exec \"$@\"", "sh"};
    const auto tool_args = tool(BOARDREG_BIN, {"-t", "0", "get", "1"});
    argv.insert(argv.end(), tool_args.begin(), tool_args.end());
    const auto run = start(argv);
    ASSERT_TRUE(frames_reach(1));
    run->send(SIGHUP);
    const process_end end = run->wait();
    EXPECT_EQ(end.signal, 0);
    EXPECT_EQ(end.exit_status, 0);
    EXPECT_EQ(read_file(dir.file("bg.out")), "0x00\n");
    EXPECT_EQ(read_file(dir.file("bg.err")), CLOSED);
}

TEST_F(between_runs, ABoardThatStopsMidAnswerEndsAtTheTimeLimit) {
    struct partial_case {
        const char* name;
        std::vector<std::string> faults;
        std::vector<std::string> args;
    };
    // A register read's answer is 7 bytes on the line: END, 5 bytes, END.
    const std::vector<partial_case> cases = {
        {"the opening END alone", {"--stall", "1"}, {"get", "1"}},
        {"part of the header", {"--stall", "3"}, {"get", "1"}},
        {"all but the closing END", {"--stall", "6"}, {"get", "1"}},
        {"a chunk that trickles past the limit", {"--trickle", "20"}, {"dump", "0", "900"}},
    };
    for (const auto& c : cases) {
        start_sim(c.faults);
        std::vector<std::string> args = {"-t", "500"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const auto begun = std::chrono::steady_clock::now();
        const auto run = boardreg(args);
        const auto took = std::chrono::steady_clock::now() - begun;
        EXPECT_FALSE(run.timed_out) << c.name;
        EXPECT_EQ(run.exit_status, 5) << c.name;
        EXPECT_NE(run.err.find(": no answer within 500 ms\n"), std::string::npos)
            << c.name << ": " << run.err;
        EXPECT_LT(took, std::chrono::seconds(5)) << c.name;
    }
}

// Flags that stty, a terminal program or a getty may leave on the line, each
// of which changes or drops bytes, or stops output.
TEST_F(between_runs, FlagsLeftOnTheLineChangeNoByte) {
    struct flag_case {
        const char* name;
        tcflag_t termios::*field;
        tcflag_t set;
        tcflag_t clear;
        tcflag_t left = 0; // harmless once the link has set the line up
    };
    const std::vector<flag_case> cases = {
        {"istrip", &termios::c_iflag, ISTRIP, 0},
        {"inlcr", &termios::c_iflag, INLCR, 0},
        {"igncr", &termios::c_iflag, IGNCR, 0},
        {"icrnl", &termios::c_iflag, ICRNL, 0},
        {"brkint", &termios::c_iflag, BRKINT, 0},
        {"parmrk", &termios::c_iflag, PARMRK | INPCK, 0},
        {"ixon", &termios::c_iflag, IXON | IXOFF, 0},
#ifdef IUCLC
        {"iuclc", &termios::c_iflag, IUCLC, 0},
#endif
        {"imaxbel", &termios::c_iflag, IMAXBEL, 0},
        // A pseudo-terminal refuses parity and sizes other than 8 bits.
        {"cstopb", &termios::c_cflag, CSTOPB, 0},
        {"crtscts", &termios::c_cflag, CRTSCTS, 0},
        {"opost onlcr", &termios::c_oflag, OPOST | ONLCR, 0, ONLCR},
    };
    const bytes payload = {0x0A, 0x0D, 0x11, 0x13, 0xC0, 0xDB, 0xFF, 0x0A, 0x7F, 0x80};
    for (const auto& c : cases) {
        start_sim({});
        const int line = open(sim->tty().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(line, 0);
        termios tty{};
        ASSERT_EQ(tcgetattr(line, &tty), 0);
        tty.*c.field &= ~c.clear;
        tty.*c.field |= c.set;
        ASSERT_EQ(tcsetattr(line, TCSANOW, &tty), 0) << c.name;
        close(line);
        link_handle link = nullptr;
        link_set_quiet(1);
        ASSERT_EQ(link_open(&link, sim->tty().c_str()), 0) << c.name;
        // Cleared, even where a pseudo-terminal would not show the harm.
        const int view = open(sim->tty().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_EQ(tcgetattr(view, &tty), 0);
        close(view);
        EXPECT_EQ(tty.*c.field & c.set & ~c.left, 0U) << c.name;
        link_set_timeout(2000);
        EXPECT_EQ(link_write_burst(link, 7, payload.data(), payload.size()), 0) << c.name;
        bytes back(payload.size());
        EXPECT_EQ(link_read_burst(link, 7, back.data(), back.size()), 0) << c.name;
        EXPECT_EQ(back, payload) << c.name;
        link_set_timeout(0);
        link_close(link);
        link_set_quiet(0);
        const std::string sent = "61 00 0a 07 0a 0d 11 13 c0 db ff 0a 7f 80";
        ASSERT_FALSE(sim->frames().empty()) << c.name;
        EXPECT_EQ(sim->frames()[0], sent) << c.name;
    }
}

TEST_F(between_runs, AProgramThatKeepsItsLinkOpenStopsNoOtherProgram) {
    start_sim({});
    link_handle link = nullptr;
    link_set_quiet(1);
    ASSERT_EQ(link_open(&link, sim->tty().c_str()), 0);
    uint8_t value = 0xFF;
    ASSERT_EQ(link_read_register(link, 1, &value), 0);
    const auto other = boardreg({"-t", "1000", "set", "1", "5"});
    EXPECT_EQ(other.exit_status, 0) << other.out;
    ASSERT_EQ(link_read_register(link, 1, &value), 0);
    EXPECT_EQ(value, 5);
    link_close(link);
    link_set_quiet(0);
}

TEST_F(between_runs, ALockHeldByAnotherProgramIsNamed) {
    start_sim({"--settings", "1,1,0,1"});
    // The kernel lists locks per processor, the newest first: the flock and
    // the POSIX lock below are both taken on one processor, the POSIX one
    // last, so /proc/locks lists it first on every run.
    cpu_set_t allowed;
    ASSERT_EQ(sched_getaffinity(0, sizeof(allowed), &allowed), 0);
    int cpu = 0;
    while (CPU_ISSET(cpu, &allowed) == 0) {
        ++cpu;
    }
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    ASSERT_EQ(sched_setaffinity(0, sizeof(one), &one), 0);
    // A terminal program that keeps its own flock on the device (-o: its
    // command does not inherit it, so the lock ends with flock itself).
    const auto holder =
        start({"taskset", "-c", std::to_string(cpu), "flock", "-o", sim->tty(), "sleep", "30"});
    const std::string holder_name = "pid " + std::to_string(holder->pid()) + " (flock)";
    const auto children = "/proc/" + std::to_string(holder->pid()) + "/task/" +
                          std::to_string(holder->pid()) + "/children";
    ASSERT_TRUE(eventually([&] { return !read_file(children).empty(); }));
    const pid_t sleeper = std::stoi(read_file(children));
    // A POSIX lock on the same device, of this process, is no flock: the
    // notice names the holder of the flock, whatever /proc/locks lists first.
    const int posix_holder = open(sim->tty().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    struct flock posix {};
    posix.l_type = F_WRLCK;
    posix.l_whence = SEEK_SET;
    ASSERT_EQ(fcntl(posix_holder, F_SETLK, &posix), 0);
    ASSERT_EQ(sched_setaffinity(0, sizeof(allowed), &allowed), 0);

    const auto limited = boardreg({"-t", "1500", "get", "1"});
    const std::string reason = "the device stayed locked by " + holder_name + " for 1500 ms";
    EXPECT_EQ(limited.out, "");
    EXPECT_EQ(limited.err, "boardreg: waiting for the device, locked by " + holder_name +
                               "\nERROR: FAIL TO CONNECT BOARD ON " + sim->tty() + ": " + reason +
                               "\n");
    EXPECT_EQ(limited.exit_status, 4);

    // boardset waits as long as it takes, saying once for whom.
    process_result waited;
    std::thread runner([&] { waited = boardset({}); });
    std::this_thread::sleep_for(milliseconds(1500));
    kill(holder->pid(), SIGTERM);
    kill(sleeper, SIGTERM);
    runner.join();
    close(posix_holder);
    EXPECT_EQ(waited.err, "boardset: waiting for the device, locked by " + holder_name + "\n");
    EXPECT_EQ(waited.out, SECOND_RUNS[2].out);
    EXPECT_EQ(waited.exit_status, 0);
}

TEST_F(between_runs, AnUnplugWithoutAControllingTerminalIsAFailureNotADeath) {
    for (const char* binary : {BOARDSET_BIN, BOARDREG_BIN}) {
        start_sim({"--hangup"});
        std::vector<std::string> argv = {"setsid", "-w"};
        const auto tool_args = tool(binary, {"-t", "0", "get", "1"});
        argv.insert(argv.end(), tool_args.begin(), tool_args.end());
        if (binary == std::string(BOARDSET_BIN)) {
            argv.resize(argv.size() - 4); // boardset takes just -d
        }
        const auto run = run_process(argv);
        const bool boardset = binary == std::string(BOARDSET_BIN);
        const std::string& said = boardset ? run.out : run.err;
        EXPECT_EQ(run.exit_status, boardset ? 255 : 6) << binary << ": " << run.out << run.err;
        EXPECT_EQ(said.rfind("ERROR: ", 0), 0U) << binary << ": " << said;
        // The board opened (never as the controlling terminal) and then went.
        EXPECT_EQ(said.find("failed to open"), std::string::npos) << binary << ": " << said;
    }
}

} // namespace
