// SPDX-License-Identifier: MIT
// A line that scripts, daemons and several programs share: every answer a
// tool or a library caller reports as good is the answer to its own command,
// whatever was interrupted, failed or answered late before it.
#include "board_fixture.hpp"
#include "child_process.hpp"
#include "random_block.hpp"
#include <boardlink/link.hpp>

#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <random>
#include <sys/file.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace {

using bytes = std::vector<uint8_t>;
using std::chrono::milliseconds;

class shared_line : public board_test {
  protected:
    link_handle link = nullptr;

    void TearDown() override {
        if (link != nullptr) {
            link_close(link);
        }
        link_set_timeout(0);
        link_set_status_check(0);
    }
    void open_link() { ASSERT_EQ(link_open(&link, sim->tty().c_str()), 0); }
    process_result boardreg(const std::vector<std::string>& args,
                            milliseconds limit = std::chrono::seconds(10)) const {
        std::vector<std::string> argv = tool_argv(BOARDREG_BIN);
        argv.insert(argv.end(), {"-d", sim->tty()});
        argv.insert(argv.end(), args.begin(), args.end());
        return run_process(argv, limit);
    }
};

TEST_F(shared_line, ARunAfterAnInterruptedOneGetsItsOwnAnswer) {
    start_sim({"--fault-at", "3", "--delay", "400"});
    ASSERT_EQ(boardreg({"set", "5", "0x55"}).exit_status, 0);
    ASSERT_EQ(boardreg({"set", "6", "0x66"}).exit_status, 0);
    // Killed while the board holds its answer back; the answer comes later.
    EXPECT_TRUE(boardreg({"get", "5"}, milliseconds(100)).timed_out);
    std::this_thread::sleep_for(milliseconds(1000));
    const auto next = boardreg({"get", "6"});
    EXPECT_EQ(next.out, "0x66\n");
    EXPECT_EQ(next.exit_status, 0);
}

TEST_F(shared_line, ProgramsStartedTogetherEachGetTheirOwnRegister) {
    start_sim({"--trickle", "2"});
    constexpr int PROGRAMS = 4;
    for (int i = 0; i < PROGRAMS; ++i) {
        ASSERT_EQ(
            boardreg({"-t", "0", "set", std::to_string(i), std::to_string(0x10 + i)}).exit_status,
            0);
    }
    std::vector<process_result> runs(PROGRAMS);
    std::vector<std::thread> starters;
    for (int i = 0; i < PROGRAMS; ++i) {
        starters.emplace_back([&, i] {
            runs[i] = boardreg({"-t", "0", "get", std::to_string(i)});
        });
    }
    for (auto& starter : starters) {
        starter.join();
    }
    for (int i = 0; i < PROGRAMS; ++i) {
        char expected[8];
        snprintf(expected, sizeof expected, "0x%02x\n", 0x10 + i);
        EXPECT_EQ(runs[i].out, expected) << i;
        EXPECT_EQ(runs[i].exit_status, 0) << i;
    }
}

TEST_F(shared_line, ConcurrentLoadsOfTheLargestBlockAllLandIntact) {
    start_sim({"--violations", dir.file("violations.log")});
    constexpr int PROGRAMS = 3;
    std::vector<bytes> blocks;
    for (int i = 0; i < PROGRAMS; ++i) {
        blocks.push_back(random_block(65535, static_cast<unsigned>(i)));
        write_file(dir.file("block" + std::to_string(i)),
                   std::string(blocks.back().begin(), blocks.back().end()));
    }
    std::vector<process_result> runs(PROGRAMS);
    std::vector<std::thread> starters;
    for (int i = 0; i < PROGRAMS; ++i) {
        starters.emplace_back([&, i] {
            runs[i] =
                boardreg({"load", std::to_string(0x40 + i), dir.file("block" + std::to_string(i))});
        });
    }
    for (auto& starter : starters) {
        starter.join();
    }
    for (int i = 0; i < PROGRAMS; ++i) {
        EXPECT_EQ(runs[i].exit_status, 0) << runs[i].out;
        const std::string back = dir.file("back" + std::to_string(i));
        ASSERT_EQ(boardreg({"dump", "-o", back, std::to_string(0x40 + i), "65535"}).exit_status, 0);
        EXPECT_TRUE(read_file(back) == std::string(blocks[i].begin(), blocks[i].end())) << i;
    }
    EXPECT_EQ(read_file(dir.file("violations.log")), "");
}

TEST_F(shared_line, AClientGetsItsOwnAnswersAfterAFailureAndALateAnswer) {
    struct late_case {
        const char* name;
        std::vector<std::string> faults; // strike the second command
        int timeout_ms;
        int pause_ms; // before the client's next command
        const char* reason;
    };
    const std::vector<late_case> cases = {
        {"rejected, then answered again",
         {"--letter", "k", "--late", "10"},
         1000,
         0,
         "the answer letter 0x6b is not an answer letter"},
        {"answered after the time limit", {"--delay", "300"}, 100, 500, "no answer within 100 ms"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args{"--fault-at", "2"};
        args.insert(args.end(), c.faults.begin(), c.faults.end());
        start_sim(args);
        open_link();
        link_set_timeout(c.timeout_ms);
        uint8_t value = 0;
        ASSERT_EQ(link_write_register(link, 7, 0x77), 0) << c.name;
        EXPECT_EQ(link_read_register(link, 7, &value), -1) << c.name;
        EXPECT_STREQ(link_last_error(), c.reason) << c.name;
        std::this_thread::sleep_for(milliseconds(c.pause_ms));
        ASSERT_EQ(link_read_register(link, 8, &value), 0) << c.name;
        EXPECT_EQ(value, 0) << c.name << ": the late answer was taken for this one";
        ASSERT_EQ(link_read_register(link, 7, &value), 0) << c.name;
        EXPECT_EQ(value, 0x77) << c.name;
        link_close(link);
        link = nullptr;
    }
}

TEST_F(shared_line, OpeningAndClosingAnotherLinkNeverDisturbsABurst) {
    // Answers come a byte at a time, so the decoder holds half a frame for
    // nearly all of every exchange: an open that reset it then would lose it.
    start_sim({"--trickle", "1"});
    open_link();
    sim_process other({}, dir.file("other.log"));
    ASSERT_TRUE(other.started());
    link_set_timeout(2000); // a lost answer fails the burst instead of hanging it
    std::atomic<bool> bursting{true};
    std::thread opener([&] {
        while (bursting) {
            link_handle second = nullptr;
            if (link_open(&second, other.tty().c_str()) == 0) {
                link_close(second);
            }
        }
    });
    int failures = 0;
    for (int round = 0; round < 10; ++round) {
        const bytes block = random_block(20, static_cast<unsigned>(round));
        bytes back(block.size());
        const bool ok = link_write_burst(link, 3, block.data(), 20) == 0 &&
                        link_read_burst(link, 3, back.data(), 20) == 0 && back == block;
        failures += ok ? 0 : 1;
    }
    bursting = false;
    opener.join();
    EXPECT_EQ(failures, 0);
}

TEST_F(shared_line, TheStatusCheckIsOnInBoardregAndCanBeTurnedOff) {
    start_sim({"--status", "0"});
    const auto checked = boardreg({"set", "1", "2"});
    EXPECT_EQ(checked.err,
              "ERROR: FAIL TO WRITE REGISTER 0x01 ON " + sim->tty() + ": status 0\n" + CLOSED);
    EXPECT_EQ(checked.exit_status, 7);
    const auto unchecked = boardreg({"--ignore-status", "set", "1", "2"});
    EXPECT_EQ(unchecked.err, CLOSED);
    EXPECT_EQ(unchecked.exit_status, 0);

    // In the library it is off until asked for; a burst stops at the chunk.
    open_link();
    EXPECT_EQ(link_write_register(link, 1, 2), 0);
    link_set_status_check(1);
    const bytes block(1500, 1);
    EXPECT_EQ(link_write_burst(link, 1, block.data(), 1500), -1);
    EXPECT_STREQ(link_last_error(), "status 0");
    EXPECT_EQ(sim->frames().size(), 2U + 1 + 1); // two runs, the write, one chunk
}

TEST_F(shared_line, ASilentBoardOrABusyDeviceEndsWithinTheTimeLimit) {
    start_sim({"--silent"});
    const auto silent = boardreg({"-t", "200", "get", "1"});
    EXPECT_EQ(silent.err, "ERROR: FAIL TO READ REGISTER 0x01 ON " + sim->tty() +
                              ": no answer within 200 ms\n" + CLOSED);
    EXPECT_EQ(silent.exit_status, 5);

    // Another program holds the device's lock and never lets go.
    const int holder = open(sim->tty().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(flock(holder, LOCK_EX), 0);
    const auto busy = boardreg({"-t", "200", "get", "1"});
    // The holder is named on the first line: here, this very process.
    std::string name = read_file("/proc/self/comm");
    name.erase(name.find_last_not_of('\n') + 1);
    const std::string reason = "the device stayed locked by pid " + std::to_string(getpid()) +
                               " (" + name + ") for 200 ms";
    EXPECT_EQ(busy.err, "ERROR: FAIL TO CONNECT BOARD ON " + sim->tty() + ": " + reason + "\n");
    EXPECT_EQ(busy.exit_status, 4);
    close(holder);
    EXPECT_EQ(sim->frames().size(), 1U); // the busy run sent nothing
}

TEST_F(shared_line, TheTraceShowsTheRecordsOnTheWire) {
    start_sim({"--fault-at", "2", "--letter", "k"});
    ASSERT_EQ(boardreg({"set", "0x10", "0x2a"}).exit_status, 0);
    const auto traced = boardreg({"--trace", "get", "0x10"});
    EXPECT_NE(traced.err.find("opened " + sim->tty() + "\n"), std::string::npos) << traced.err;
    EXPECT_NE(traced.err.find("  -> 'r' len 1 addr 0x10: 00\n"), std::string::npos) << traced.err;
    EXPECT_NE(traced.err.find("  failed: the answer letter 0x6b is not an answer letter\n"),
              std::string::npos)
        << traced.err;
    const auto good = boardreg({"--trace", "get", "0x10"});
    EXPECT_NE(good.err.find("  <- 'r' len 1 status 1: 2a\n"), std::string::npos) << good.err;
    EXPECT_EQ(boardreg({"get", "0x10"}).err, CLOSED); // off unless asked for
}

TEST_F(shared_line, OutputThatCannotBeWrittenIsAFailure) {
    start_sim({"--settings", "1,0,0,0"});
    struct full_case {
        const char* binary;
        std::vector<std::string> args;
        int status;
        std::string before; // on standard error, ahead of the failure
    };
    for (const auto& c : std::vector<full_case>{{BOARDSET_BIN, {}, 255, ""},
                                                {BOARDREG_BIN, {"get", "1"}, 1, CLOSED}}) {
        std::vector<std::string> argv{"sh", "-c", "exec \"$@\" >/dev/full", "sh"};
        const auto tool = tool_argv(c.binary);
        argv.insert(argv.end(), tool.begin(), tool.end());
        argv.insert(argv.end(), {"-d", sim->tty()});
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const auto run = run_process(argv);
        EXPECT_EQ(run.err,
                  c.before + "ERROR: cannot write standard output: No space left on device\n")
            << c.binary;
        EXPECT_EQ(run.exit_status, c.status) << c.binary;
    }
}

// The time limit covers the send: a board that stopped reading with the
// line full (here: output suspended, as tcflow(TCOOFF) by another program
// leaves it, and the queue filled) ends the run at the limit.
TEST_F(shared_line, ASendThatCannotFinishEndsAtTheTimeLimit) {
    start_sim({});
    const int other = open(sim->tty().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(other, 0);
    ASSERT_EQ(tcflow(other, TCOOFF), 0);
    const std::vector<uint8_t> junk(4096, 'j');
    for (int i = 0; i < 10000 && write(other, junk.data(), junk.size()) > 0; ++i) {
    }
    const auto stuck = boardreg({"-t", "300", "get", "7"}, milliseconds(5000));
    EXPECT_FALSE(stuck.timed_out);
    EXPECT_EQ(stuck.err, "ERROR: FAIL TO READ REGISTER 0x07 ON " + sim->tty() +
                             ": the board takes no more data\n" + CLOSED);
    EXPECT_EQ(stuck.exit_status, 5);
    // Without a limit, a stop signal ends the send: the wait for room
    // watches the wake-up pipe too.
    for (int i = 0; i < 10000 && write(other, junk.data(), junk.size()) > 0; ++i) {
    }
    std::vector<std::string> argv = tool_argv(BOARDREG_BIN);
    argv.insert(argv.end(), {"-d", sim->tty(), "-t", "0", "get", "7"});
    background_run unbounded(argv, dir.file("run.out"), dir.file("run.err"));
    std::this_thread::sleep_for(milliseconds(300));
    unbounded.send(SIGTERM);
    const process_end end = unbounded.wait(std::chrono::seconds(3));
    EXPECT_EQ(end.signal, SIGTERM);
    EXPECT_FALSE(end.timed_out);
    ASSERT_EQ(tcflow(other, TCOON), 0);
    close(other);
    // The half-sent command went with the queue: the next run gets its own answer.
    const auto next = boardreg({"get", "7"});
    EXPECT_EQ(next.out, "0x00\n");
    EXPECT_EQ(next.exit_status, 0);
}

// A stop signal ends a wait for the device lock that another program holds.
TEST_F(shared_line, AStopEndsAWaitForALockedDevice) {
    start_sim({});
    const int holder = open(sim->tty().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(flock(holder, LOCK_EX), 0);
    std::vector<std::string> argv = tool_argv(BOARDREG_BIN);
    argv.insert(argv.end(), {"-d", sim->tty(), "-t", "0", "get", "1"});
    background_run run(argv, dir.file("run.out"), dir.file("run.err"));
    std::this_thread::sleep_for(milliseconds(300));
    run.send(SIGTERM);
    const process_end end = run.wait(std::chrono::seconds(3));
    EXPECT_EQ(end.signal, SIGTERM);
    EXPECT_FALSE(end.timed_out);
    close(holder);
    EXPECT_TRUE(sim->frames().empty());
}

} // namespace
