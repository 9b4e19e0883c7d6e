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
#include <sys/ioctl.h>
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

// link_hold and link_open_held keep the device lock from one exchange to the
// next: another open of the device cannot take it until link_release or
// link_close, and an exchange on the held link neither waits for it nor
// lets it go.
TEST(LinkLocks, AHeldLinkKeepsTheDeviceLockFromExchangeToExchange) {
    struct hold_row {
        const char* name;
        std::function<int(const std::string& path, link_handle* link)> open_held;
    };
    const std::vector<hold_row> rows = {
        {"link_open, then link_hold",
         [](const std::string& path, link_handle* link) {
             return link_open(link, path.c_str()) != 0 ? -1 : link_hold(*link);
         }},
        {"link_open_held", [](const std::string& path,
                              link_handle* link) { return link_open_held(link, path.c_str()); }},
    };
    link_set_quiet(1);
    for (const auto& row : rows) {
        board_double board;
        link_handle link = nullptr;
        ASSERT_EQ(row.open_held(board.path(), &link), 0) << row.name;
        const int other = open(board.path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(other, 0);
        const auto other_may_lock = [&] {
            const bool locked = flock(other, LOCK_EX | LOCK_NB) == 0;
            if (locked) {
                flock(other, LOCK_UN);
            }
            return locked;
        };
        EXPECT_FALSE(other_may_lock()) << row.name;
        for (int exchange = 0; exchange < 2; ++exchange) {
            int result = -1;
            std::thread writer([&] { result = link_write_register(link, 1, 2); });
            EXPECT_TRUE(board.answer(board.next_command())) << row.name;
            writer.join();
            EXPECT_EQ(result, 0) << row.name;
            EXPECT_FALSE(other_may_lock()) << row.name << ": released by exchange " << exchange;
        }
        EXPECT_EQ(link_hold(link), 0) << row.name << ": holding it again";
        EXPECT_EQ(link_release(link), 0);
        EXPECT_TRUE(other_may_lock()) << row.name << ": still held after link_release";
        // Released, each exchange takes the lock again: another program's
        // holds it off, and nothing reaches the board.
        ASSERT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
        link_set_timeout(200);
        EXPECT_EQ(link_write_register(link, 1, 2), -1) << row.name;
        EXPECT_EQ(link_last_failure(), LINK_FAILURE_LOCKED) << row.name;
        EXPECT_TRUE(board.quiet_for(50)) << row.name << ": sent without the lock";
        link_set_timeout(0);
        flock(other, LOCK_UN);
        ASSERT_EQ(link_hold(link), 0);
        EXPECT_EQ(link_close(link), 0);
        EXPECT_TRUE(other_may_lock()) << row.name << ": still held after link_close";
        close(other);
    }
    EXPECT_EQ(link_hold(nullptr), -1);
    EXPECT_EQ(link_release(nullptr), -1);
}

// An open resets the decoder, which another thread's exchange may be using:
// the reset waits for link_mutex. The board sends half its answer, the
// exchange takes it into the decoder, another link opens meanwhile, and then
// the rest comes: the answer must still be whole.
TEST(LinkLocks, AnOpenWaitsForTheExchangeThatUsesTheDecoder) {
    board_double board;
    board_double other_board;
    link_handle link = nullptr;
    link_set_quiet(1);
    link_set_timeout(5000);
    ASSERT_EQ(link_open(&link, board.path().c_str()), 0);
    const int line = open(board.path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(line, 0);

    int result = -1;
    uint8_t value = 0;
    std::thread reader([&] { result = link_read_register(link, 7, &value); });
    const bytes command = board.next_command();
    ASSERT_FALSE(command.empty());
    const bytes frame = board_double_frame({'r', 0, 1, 1, 0x5A});
    const std::size_t half = frame.size() / 2;
    ASSERT_EQ(write(board.master(), frame.data(), half), static_cast<ssize_t>(half));
    // The first half has left the line's queue: it is in the decoder.
    int queued = 1;
    for (int tries = 0; tries < 500 && queued != 0; ++tries) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        ioctl(line, FIONREAD, &queued);
    }
    ASSERT_EQ(queued, 0);

    std::atomic<bool> opened{false};
    link_handle second = nullptr;
    std::thread opener([&] {
        link_open(&second, other_board.path().c_str());
        opened = true;
    });
    // An open that does not wait is done long before this, even on a
    // machine whose cores are all busy (200 ms was not always enough there).
    for (int tries = 0; tries < 500 && !opened; ++tries) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    const std::size_t rest = frame.size() - half;
    ASSERT_EQ(write(board.master(), frame.data() + half, rest), static_cast<ssize_t>(rest));
    reader.join();
    opener.join();
    EXPECT_EQ(result, 0) << link_last_error();
    EXPECT_EQ(value, 0x5A);
    close(line);
    link_close(second);
    link_close(link);
}

} // namespace
