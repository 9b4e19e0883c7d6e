// SPDX-License-Identifier: MIT
// The link's locks, shown by a board that holds an answer back: while the
// first thread waits for it, nothing of a second thread reaches the line,
// the handle's turn is taken, and another open of the device cannot take the
// device lock. Every lock of the turn's mutex passes through a wrapper (the
// call_faults hook on pthread_mutex_lock) that holds up a thread's locks
// after its first two (the turn's take and the call's count), so that a
// turn given back between the chunks of a burst lets the waiting thread in
// on every run, not by chance.
#include "board_double.hpp"
#include "call_faults.hpp"
#include "handle.hpp"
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
std::atomic<pthread_mutex_t*> watched_mutex{nullptr};

// Holds up the watched thread's third and later locks of the turn's mutex.
call_faults::outcome held_up_lock(pthread_mutex_t* mutex) {
    if (watching && mutex == watched_mutex && pthread_equal(pthread_self(), watched_thread) != 0 &&
        ++watched_locks > 2) {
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
        watched_mutex = &link->turn_mutex;
        watching = true;
        std::thread first([&] {
            watched_thread = pthread_self();
            first_result = operation.run(link);
        });
        std::vector<bytes> seen{board.next_command()};
        ASSERT_FALSE(seen[0].empty()) << operation.name;
        // The first answer is held back.
        pthread_mutex_lock(&link->turn_mutex);
        const bool turn_free = link->turn_depth == 0;
        pthread_mutex_unlock(&link->turn_mutex);
        EXPECT_FALSE(turn_free) << operation.name;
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
            // In the holding thread: the hold is its thread's.
            std::thread peer([&] { EXPECT_TRUE(board.answer(board.next_command())) << row.name; });
            const int result = link_write_register(link, 1, 2);
            peer.join();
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

} // namespace

namespace {

command_record read_settings_command() {
    command_record command{};
    command.id = CMD_READ_SETTINGS;
    return command;
}

// Two handles of one device in one process take turns as two programs do:
// one holds, a thread calls on the other (without a time limit), and the
// hold's release is not held up by it; the call is then served.
TEST(LinkLocks, TwoHandlesOfOneDeviceTakeTurnsAsTwoProgramsDo) {
    board_double board;
    link_set_quiet(1);
    link_handle holding = nullptr;
    link_handle other = nullptr;
    ASSERT_EQ(link_open(&holding, board.path().c_str()), 0);
    ASSERT_EQ(link_open(&other, board.path().c_str()), 0);
    ASSERT_EQ(link_hold(holding), 0);
    int result = -1;
    std::thread caller([&] { result = link_write_register(other, 1, 2); });
    EXPECT_TRUE(board.quiet_for(100)) << "the other handle's call went out during the hold";
    EXPECT_EQ(link_release(holding), 0);
    const bytes command = board.next_command();
    ASSERT_FALSE(command.empty());
    EXPECT_TRUE(board.send_answer({'w', 0, 0, 1}));
    caller.join();
    EXPECT_EQ(result, 0) << link_last_error();
    link_close(other);
    link_close(holding);
    link_set_quiet(0);
}

// A call with no time limit on a silent board ends at link_cancel from
// another thread; the handle is served after it. link_close from another
// thread during such a call cancels it and closes once it has left.
TEST(LinkCancel, EndsACallWithoutALimitAndLeavesTheHandleUsable) {
    enum class way { cancel, close, byte };
    // A byte on link_cancel_descriptor is what Python's set_wakeup_fd writes.
    for (const way how : {way::cancel, way::close, way::byte}) {
        // What the call waits for: the answer of a silent board, or the
        // device lock another handle holds.
        for (const bool for_the_lock : {false, true}) {
            const int row = static_cast<int>(how) * 2 + (for_the_lock ? 1 : 0);
            board_double board;
            link_set_quiet(1);
            link_handle link = nullptr;
            link_handle holder = nullptr;
            ASSERT_EQ(link_open(&link, board.path().c_str()), 0);
            if (for_the_lock) {
                ASSERT_EQ(link_open_held(&holder, board.path().c_str()), 0);
            }
            int result = 0;
            link_failure failure = LINK_FAILURE_NONE;
            std::thread caller([&] {
                uint8_t value = 0;
                result = link_read_register(link, 1, &value);
                failure = link_last_failure();
            });
            if (!for_the_lock) {
                ASSERT_FALSE(board.next_command().empty()); // sent; never answered
            }
            // In the call (its turn taken, waiting for the device lock): a
            // close before the call begins would free the handle under it.
            for (bool in_call = false; !in_call; std::this_thread::yield()) {
                pthread_mutex_lock(&link->turn_mutex);
                in_call = link->calls > 0;
                pthread_mutex_unlock(&link->turn_mutex);
            }
            if (how == way::close) {
                EXPECT_EQ(link_close(link), 0);
            } else if (how == way::cancel) {
                link_cancel(link);
            } else {
                const uint8_t byte = 2; // SIGINT's number, as set_wakeup_fd writes it
                EXPECT_EQ(write(link_cancel_descriptor(link), &byte, 1), 1);
            }
            caller.join();
            EXPECT_EQ(result, -1) << "row " << row;
            EXPECT_EQ(failure, LINK_FAILURE_ABANDONED) << "row " << row;
            if (holder != nullptr) {
                link_close(holder);
            }
            if (how != way::close) {
                std::thread peer([&] { board.answer(board.next_command()); });
                answer_record answer{};
                EXPECT_EQ(link_transact(link, read_settings_command(), &answer), 0)
                    << "row " << row << ": " << link_last_error();
                peer.join();
                link_close(link);
            }
            link_set_quiet(0);
        }
    }
    link_cancel(nullptr); // ignored
    EXPECT_EQ(link_cancel_descriptor(nullptr), -1);
}

// link_cancel while no call runs ends the next call before it sends
// anything: the board hears nothing, and the call after that is served.
TEST(LinkCancel, WhileIdleEndsTheNextCallBeforeItSends) {
    board_double board;
    link_set_quiet(1);
    link_handle link = nullptr;
    ASSERT_EQ(link_open(&link, board.path().c_str()), 0);
    link_cancel(link);
    uint8_t value = 0;
    EXPECT_EQ(link_read_register(link, 1, &value), -1);
    EXPECT_EQ(link_last_failure(), LINK_FAILURE_ABANDONED);
    EXPECT_TRUE(board.quiet_for(100)) << "a command went out";
    std::thread peer([&] { board.answer(board.next_command()); });
    EXPECT_EQ(link_read_register(link, 1, &value), 0) << link_last_error();
    peer.join();
    link_close(link);
    link_set_quiet(0);
}

// Two boards, a thread each: both served at once, no answer crossed.
TEST(LinkLocks, TwoBoardsInTwoThreadsEachGetTheirOwnAnswers) {
    board_double boards[2];
    link_set_quiet(1);
    link_handle links[2] = {nullptr, nullptr};
    std::thread peers[2];
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(link_open(&links[i], boards[i].path().c_str()), 0);
        peers[i] = std::thread([&, i] {
            for (auto next = boards[i].next_command(std::chrono::milliseconds(500)); !next.empty();
                 next = boards[i].next_command(std::chrono::milliseconds(500))) {
                const uint8_t value = static_cast<uint8_t>(next[3] ^ (i == 0 ? 0x0F : 0xF0));
                boards[i].send_answer({'r', 0, 1, 1, value});
            }
        });
    }
    int wrong[2] = {0, 0};
    std::thread callers[2];
    for (int i = 0; i < 2; ++i) {
        callers[i] = std::thread([&, i] {
            for (int address = 0; address < 200; ++address) {
                uint8_t value = 0;
                const auto at = static_cast<uint8_t>(address);
                if (link_read_register(links[i], at, &value) != 0 ||
                    value != static_cast<uint8_t>(at ^ (i == 0 ? 0x0F : 0xF0))) {
                    ++wrong[i];
                }
            }
        });
    }
    for (int i = 0; i < 2; ++i) {
        callers[i].join();
    }
    for (int i = 0; i < 2; ++i) {
        link_close(links[i]);
        peers[i].join();
        EXPECT_EQ(wrong[i], 0) << "board " << i;
    }
    link_set_quiet(0);
}

// A read, then a write of one more, under a hold, in two threads on one
// handle: the holds keep the threads apart, and no increment is lost.
TEST(LinkLocks, ReadModifyWriteUnderHoldsInTwoThreadsLosesNothing) {
    board_double board;
    link_set_quiet(1);
    link_handle link = nullptr;
    ASSERT_EQ(link_open(&link, board.path().c_str()), 0);
    std::thread peer([&] {
        uint8_t held = 0;
        for (auto next = board.next_command(std::chrono::milliseconds(500)); !next.empty();
             next = board.next_command(std::chrono::milliseconds(500))) {
            if (next[0] == CMD_WRITE_REGISTER) {
                held = next[4];
                board.send_answer({'w', 0, 0, 1});
            } else {
                board.send_answer({'r', 0, 1, 1, held});
            }
        }
    });
    constexpr int ROUNDS = 50;
    std::thread workers[2];
    for (auto& worker : workers) {
        worker = std::thread([&] {
            for (int round = 0; round < ROUNDS; ++round) {
                uint8_t value = 0;
                EXPECT_EQ(link_hold(link), 0);
                EXPECT_EQ(link_read_register(link, 9, &value), 0);
                EXPECT_EQ(link_write_register(link, 9, static_cast<uint8_t>(value + 1)), 0);
                EXPECT_EQ(link_release(link), 0);
            }
        });
    }
    for (auto& worker : workers) {
        worker.join();
    }
    uint8_t value = 0;
    EXPECT_EQ(link_read_register(link, 9, &value), 0);
    EXPECT_EQ(value, 2 * ROUNDS);
    link_close(link);
    peer.join();
    link_set_quiet(0);
}

} // namespace
