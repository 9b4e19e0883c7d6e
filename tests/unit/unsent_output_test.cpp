// SPDX-License-Identifier: MIT
// link_close on a line whose output the board never took. A pseudo-terminal
// never holds a close up, so the driver's behaviour is played here: ioctl and
// close pass through the call_faults hooks, and on the link's
// descriptor TIOCOUTQ reports output pending and close takes as long, and
// ends as, the row says.
#include "board_double.hpp"
#include "call_faults.hpp"
#include <boardlink/link.hpp>

#include "frame.hpp"
#include "handle.hpp"
#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>
#include <mutex>
#include <set>
#include <sys/ioctl.h>
#include <thread>
#include <unistd.h>

using namespace boardlink;

namespace {

std::atomic<int> stuck_fd{-1};
std::atomic<int> close_takes_ms{0};
std::atomic<int> close_errno{0};
std::atomic<bool> closed{false};
// The links' descriptors whose closes are held until `released`.
std::mutex held_mutex;
std::set<int> held_fds;
std::atomic<bool> released{false};

bool held(int fd) {
    const std::lock_guard<std::mutex> lock(held_mutex);
    return held_fds.count(fd) != 0;
}

} // namespace

namespace {

// TIOCOUTQ on a stuck or held link reports output the board never took.
call_faults::outcome stuck_ioctl(int fd, unsigned long request, void* argument) {
    if ((fd == stuck_fd || held(fd)) && request == TIOCOUTQ) {
        *static_cast<int*>(argument) = 64;
        return call_faults::answer(0);
    }
    return call_faults::pass();
}

// A held close waits until released; a stuck one takes as long, and ends
// as, the row says.
call_faults::outcome stuck_close(int fd) {
    if (held(fd)) {
        while (!released) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        {
            const std::lock_guard<std::mutex> lock(held_mutex);
            held_fds.erase(fd);
        }
        return call_faults::answer(call_faults::real_close(fd));
    }
    if (fd != stuck_fd) {
        return call_faults::pass();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(close_takes_ms.load()));
    const int result = call_faults::real_close(fd);
    closed = true;
    if (const int error = close_errno.load(); error != 0) {
        return call_faults::fail(error);
    }
    return call_faults::answer(result);
}

// Every test here plays the driver.
const bool driver_played = [] {
    call_faults::on_ioctl = stuck_ioctl;
    call_faults::on_close = stuck_close;
    return true;
}();

using namespace std::chrono;

struct close_row {
    const char* name;
    int close_takes_ms;
    int close_errno;
    int result;        // of link_close
    bool bounded;      // returns before the close is done
    const char* error; // link_last_error after a failure
};

TEST(UnsentOutput, ACloseTheBoardHoldsUpReturnsWithinItsBound) {
    const std::vector<close_row> rows = {
        {"a close that waits as cdc_acm's does", 3000, 0, 0, true, ""},
        {"a close that ends in time", 50, 0, 0, false, ""},
        {"a close that fails in time", 50, EIO, -1, false, "Input/output error"},
    };
    link_set_quiet(1);
    for (const auto& row : rows) {
        const board_double board;
        ASSERT_TRUE(board.opened());
        link_handle link = nullptr;
        ASSERT_EQ(link_open(&link, board.path().c_str()), 0);
        closed = false;
        close_takes_ms = row.close_takes_ms;
        close_errno = row.close_errno;
        stuck_fd = link->fd;

        const auto started = steady_clock::now();
        EXPECT_EQ(link_close(link), row.result) << row.name;
        const auto took = duration_cast<milliseconds>(steady_clock::now() - started);
        EXPECT_LT(took, milliseconds(1000)) << row.name;
        if (!row.bounded) {
            // Returns as soon as the close ends, not at the bound.
            EXPECT_LT(took, milliseconds(150)) << row.name;
        }
        EXPECT_EQ(closed.load(), !row.bounded) << row.name;
        if (row.result != 0) {
            EXPECT_NE(std::string(link_last_error()).find(row.error), std::string::npos)
                << row.name << ": " << link_last_error();
        }
        // The close goes on in the background and ends.
        const auto deadline = steady_clock::now() + seconds(10);
        while (!closed && steady_clock::now() < deadline) {
            std::this_thread::sleep_for(milliseconds(10));
        }
        EXPECT_TRUE(closed.load()) << row.name;
        std::this_thread::sleep_for(milliseconds(20)); // the thread lets go of its record
        stuck_fd = -1;
    }
    link_set_quiet(0);
}

std::size_t threads_of_this_process() {
    std::size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
        (void)entry;
        ++count;
    }
    return count;
}

// A program that opens and closes a dead board in a loop piles up no
// threads: four closes wait in the background, the fifth waits for its own.
TEST(UnsentOutput, ClosesLeftInTheBackgroundAreFew) {
    link_set_quiet(1);
    const board_double board;
    ASSERT_TRUE(board.opened());
    // A thread made and gone first: a sanitizer's runtime starts its own
    // thread with the first one, and that is not the link's.
    std::thread([] {}).join();
    const std::size_t threads_before = threads_of_this_process();
    released = false;
    std::vector<milliseconds> took;
    std::thread releaser;
    for (int round = 0; round < 6; ++round) {
        link_handle link = nullptr;
        ASSERT_EQ(link_open(&link, board.path().c_str()), 0);
        {
            const std::lock_guard<std::mutex> lock(held_mutex);
            held_fds.insert(link->fd);
        }
        if (round == 4) {
            EXPECT_LE(threads_of_this_process(), threads_before + 4);
            releaser = std::thread([] {
                std::this_thread::sleep_for(milliseconds(600));
                released = true;
            });
        }
        const auto started = steady_clock::now();
        EXPECT_EQ(link_close(link), 0);
        took.push_back(duration_cast<milliseconds>(steady_clock::now() - started));
    }
    releaser.join();
    for (int round = 0; round < 4; ++round) {
        EXPECT_LT(took[round], milliseconds(500)) << round;
    }
    EXPECT_GE(took[4], milliseconds(500)) << "a fifth close went to the background";
    std::this_thread::sleep_for(milliseconds(100)); // the threads let go of their records
    link_set_quiet(0);
}

} // namespace
