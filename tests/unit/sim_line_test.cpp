// SPDX-License-Identifier: MIT
// The emulator's end of the line: a device that comes back after a replug,
// a host that stops reading, and what a power loss leaves of a frame.
#include "call_faults.hpp"
#include "flash_file.hpp"
#include "process.hpp"
#include "pty_line.hpp"
#include "serve.hpp"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;

// A pseudo-terminal of the test's own, standing in for a device node.
struct test_terminal {
    int master = -1;
    std::string slave;
    dev_t number = 0;
    test_terminal() {
        master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        std::array<char, 128> name{};
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0 ||
            ptsname_r(master, name.data(), name.size()) != 0) {
            return;
        }
        slave = name.data();
        struct stat node {};
        if (stat(slave.c_str(), &node) == 0) {
            number = node.st_rdev;
        }
    }
    ~test_terminal() {
        if (master >= 0) {
            close(master);
        }
    }
    test_terminal(const test_terminal&) = delete;
    test_terminal& operator=(const test_terminal&) = delete;
};

void point(const std::string& link, const std::string& target) {
    const std::string made = link + ".new";
    ASSERT_EQ(symlink(target.c_str(), made.c_str()), 0);
    ASSERT_EQ(rename(made.c_str(), link.c_str()), 0);
}

// After a replug the path may name another terminal for a while (the
// kernel gave the number to another device, or a link was not yet
// updated): only the device that was served is opened again.
TEST(SimLine, AReplugReopensOnlyTheSameDevice) {
    scratch_dir dir;
    const test_terminal other;
    const test_terminal board;
    ASSERT_NE(other.number, 0U);
    ASSERT_NE(board.number, 0U);
    const std::string link = dir.file("board");
    point(link, other.slave);
    sim_line line;
    line.device_path = link.c_str();
    line.device_number = board.number;
    line.comes_back = true; // as a device that is not a pseudo-terminal
    std::atomic<bool> done{false};
    bool reopened = false;
    std::thread reopen([&] {
        reopened = sim_reopen_device(line);
        done = true;
    });
    std::this_thread::sleep_for(300ms); // several tries of the path
    EXPECT_FALSE(done) << "another terminal under the path was taken for the device";
    point(link, board.slave);
    reopen.join();
    ASSERT_TRUE(reopened);
    struct stat opened {};
    ASSERT_EQ(fstat(line.master, &opened), 0);
    EXPECT_EQ(opened.st_rdev, board.number);
    close(line.master);
}

// A host that never reads holds an answer up for a few seconds, not for
// minutes: the emulator then drops it and serves on.
TEST(SimLine, AnAnswerToAHostThatNeverReadsIsDroppedWithinSeconds) {
    std::array<int, 2> ends{-1, -1};
    ASSERT_EQ(pipe2(ends.data(), O_NONBLOCK | O_CLOEXEC), 0);
    (void)fcntl(ends[1], F_SETPIPE_SZ, 4096);
    sim_line line;
    line.master = ends[1];
    const std::vector<uint8_t> answer(256 * 1024, 0x11);
    std::atomic<bool> done{false};
    bool sent = true;
    std::thread send([&] {
        sent = sim_send(line, answer.data(), answer.size());
        done = true;
    });
    const auto started = std::chrono::steady_clock::now();
    while (!done && std::chrono::steady_clock::now() - started < 15s) {
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_TRUE(done) << "still waiting for a host that never reads";
    std::array<uint8_t, 65536> drained{};
    while (!done) { // lets a send that waits on end, to fail rather than hang
        [[maybe_unused]] const ssize_t got = read(ends[0], drained.data(), drained.size());
    }
    send.join();
    EXPECT_FALSE(sent);
    close(ends[0]);
    close(ends[1]);
}

// What was on the line around a power loss: the head of a frame before it
// and the tail of one after it are no command, even when together, or the
// tail alone, they read as one.
TEST(SimLine, APowerLossLeavesNoFrameOfWhatCameBeforeTheFirstEnd) {
    struct power_case {
        const char* name;
        std::vector<uint8_t> before; // read before the power went
        std::vector<uint8_t> after;  // on the line when it came back
        uint8_t address;             // a register the pieces would write
    };
    const std::vector<power_case> cases = {
        {"a head, and the rest after", {0xC0, 'w', 0, 1, 7}, {0x5A, 0xC0}, 7},
        {"a tail that reads as a command", {}, {'w', 0, 1, 8, 0x5A, 0xC0}, 8},
    };
    for (const auto& c : cases) {
        sim_run run;
        sim_take_bytes(run, c.before.data(), c.before.size());
        sim_power_loss(run);
        sim_take_bytes(run, c.after.data(), c.after.size());
        EXPECT_EQ(run.board.registers[c.address], 0) << c.name;
        const std::vector<uint8_t> next{0xC0, 'w', 0, 1, 9, 0x5A, 0xC0};
        sim_take_bytes(run, next.data(), next.size());
        EXPECT_EQ(run.board.registers[9], 0x5A) << c.name << ": the next command was lost";
    }
}

} // namespace

namespace {

// The flash file's name, swapped for a fifo by another user between the
// check of what it is and the open: the open must neither block (no writer
// ever comes) nor take the fifo.
const char* swapped_name = nullptr;

call_faults::outcome swap_for_a_fifo(int directory, const char* path, int flags) {
    if (swapped_name != nullptr && std::strcmp(path, swapped_name) == 0 && (flags & O_CREAT) == 0) {
        unlinkat(directory, path, 0);
        mkfifoat(directory, path, 0666);
    }
    return call_faults::pass();
}

TEST(SimFlash, AFileSwappedForAFifoAtItsOpenIsRefusedAtOnce) {
    for (const bool saving : {false, true}) {
        scratch_dir dir;
        const std::string flash = dir.file("flash.bin");
        write_file(flash, std::string("\x01\x00\x01\x00", 4));
        const pid_t child = fork();
        if (child == 0) {
            alarm(3); // a blocked open ends the child here
            swapped_name = "flash.bin";
            call_faults::on_openat = swap_for_a_fifo;
            sim_settings settings{};
            std::string why;
            const bool done = saving ? sim_save_flash(flash.c_str(), settings)
                                     : sim_load_flash(flash.c_str(), settings, why);
            _exit(done ? 1 : 0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status)) << (saving ? "save" : "load") << ": blocked in the open";
        EXPECT_EQ(WEXITSTATUS(status), 0) << (saving ? "save" : "load") << ": the fifo was taken";
    }
}

} // namespace
