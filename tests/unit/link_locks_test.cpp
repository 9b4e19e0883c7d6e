// SPDX-License-Identifier: MIT
// The link's locks, shown by a board that holds an answer back: while the
// first thread waits for it, nothing of a second thread reaches the line,
// link_mutex cannot be taken, and another open of the device cannot take the
// device lock. Every lock of link_mutex passes through a wrapper
// (the call_faults hook on pthread_mutex_lock) that holds up a thread's second lock in one
// operation, so that a lock released between the chunks of a burst lets the
// waiting thread in on every run, not by chance.
#include "board_double.hpp"
#include "call_faults.hpp"
#include "serial.hpp"
#include <boardlink/link.hpp>

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <sys/file.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace boardlink;

namespace {

std::atomic<pthread_t> watched_thread{};
std::atomic<bool> watching{false};
std::atomic<int> watched_locks{0};

// Holds up the watched thread's second lock of link_mutex.
call_faults::outcome held_up_lock(pthread_mutex_t* mutex) {
    if (watching && mutex == &link_mutex && pthread_equal(pthread_self(), watched_thread) != 0 &&
        ++watched_locks > 1) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return call_faults::pass();
}

const bool locks_watched = [] {
    call_faults::on_mutex_lock = held_up_lock;
    return true;
}();

using bytes = std::vector<uint8_t>;

struct locked_operation {
    const char* name;
    std::function<int(link_handle)> run;
    std::size_t frames; // commands it sends
};

TEST(LinkLocks, NothingOfAnotherThreadComesBetweenACommandAndItsAnswer) {
    std::vector<uint8_t> block(2000, 0x22);
    const std::vector<locked_operation> operations = {
        {"link_transact",
         [](link_handle link) {
             command_record command{};
             command.id = CMD_READ_SETTINGS;
             answer_record answer{};
             return link_transact(link, command, &answer);
         },
         1},
        {"link_write_register", [](link_handle link) { return link_write_register(link, 1, 2); },
         1},
        {"link_read_register",
         [](link_handle link) {
             uint8_t value = 0;
             return link_read_register(link, 1, &value);
         },
         1},
        {"link_write_burst",
         [&](link_handle link) { return link_write_burst(link, 1, block.data(), 1500); }, 3},
        {"link_read_burst",
         [&](link_handle link) { return link_read_burst(link, 1, block.data(), 2000); }, 3},
    };
    for (const auto& operation : operations) {
        board_double board;
        link_handle link = nullptr;
        ASSERT_EQ(link_open(&link, board.path().c_str()), 0);
        const int second_open = open(board.path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(second_open, 0);

        int first_result = -1;
        watched_locks = 0;
        watching = true;
        std::thread first([&] {
            watched_thread = pthread_self();
            first_result = operation.run(link);
        });
        std::vector<bytes> seen{board.next_command()};
        ASSERT_FALSE(seen[0].empty()) << operation.name;
        // The first answer is held back.
        const bool mutex_free = pthread_mutex_trylock(&link_mutex) == 0;
        if (mutex_free) {
            pthread_mutex_unlock(&link_mutex);
        }
        EXPECT_FALSE(mutex_free) << operation.name;
        EXPECT_EQ(flock(second_open, LOCK_EX | LOCK_NB), -1) << operation.name;
        int second_result = -1;
        std::thread second([&] { second_result = link_write_register(link, 0xEE, 0x01); });
        EXPECT_TRUE(board.quiet_for(100)) << operation.name << ": the second thread got through";
        EXPECT_TRUE(board.answer(seen[0]));
        for (std::size_t i = 1; i < operation.frames + 1; ++i) {
            seen.push_back(board.next_command());
            ASSERT_FALSE(seen.back().empty()) << operation.name;
            EXPECT_TRUE(board.answer(seen.back()));
        }
        first.join();
        second.join();
        watching = false;
        EXPECT_EQ(first_result, 0) << operation.name;
        EXPECT_EQ(second_result, 0) << operation.name;
        // The first operation's commands, all of them, then the second thread's.
        for (std::size_t i = 0; i < operation.frames; ++i) {
            EXPECT_NE(seen[i][3], 0xEE) << operation.name << ": frame " << i;
        }
        EXPECT_EQ(seen.back()[3], 0xEE) << operation.name;
        close(second_open);
        link_close(link);
    }
}

} // namespace
