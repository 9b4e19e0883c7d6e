// SPDX-License-Identifier: MIT
// The exchange: a command and its answer under the handle's turn, its
// status, its codec, and link_abandon; over socket pairs and pty boards.
#include "board_double.hpp"
#include "line_pair.hpp"
#include "line_wait.hpp"
#include "serial.hpp"
#include <boardlink/link.hpp>

#include "handle.hpp"
#include <array>
#include <chrono>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace boardlink;
using namespace line_pair;

namespace {

// A board on the other end of a socket pair: answers each command with `answer`.
class exchange_test : public ::testing::Test {
  protected:
    fd_pair line{true};
    link_cell cell{};
    void SetUp() override {
        cell.fd = line.ends[0];
        slip_reset();
    }
};

TEST_F(exchange_test, SendsTheCommandAndStoresItsAnswer) {
    // Bytes waiting before the command are another run's: drained, never taken.
    write_bytes(line.ends[1], {0xC0, '1', 0x00, 0x04, 0x01, 0x09, 0x09, 0x09, 0x09, 0xC0});
    bytes sent;
    std::thread board([&] {
        sent = drain(line.ends[1], 200);
        write_bytes(line.ends[1], {0xC0, '1', 0x00, 0x04, 0x01, 0x01, 0x01, 0x00, 0x01, 0xC0});
    });
    answer_record answer = sentinel_answer();
    EXPECT_EQ(link_transact(&cell, command_of(CMD_READ_SETTINGS, 0), &answer), 0);
    board.join();
    EXPECT_EQ(bytes(std::begin(answer.payload), std::begin(answer.payload) + 4),
              (bytes{1, 1, 0, 1}));
    EXPECT_EQ(sent, (bytes{0xC0, 0x31, 0x00, 0x00, 0x00, 0xC0}));
}

TEST_F(exchange_test, RefusesNullArgumentsWithoutSending) {
    answer_record answer = sentinel_answer();
    EXPECT_EQ(link_transact(nullptr, command_of(CMD_READ_SETTINGS, 0), &answer), -1);
    EXPECT_EQ(link_transact(&cell, command_of(CMD_READ_SETTINGS, 0), nullptr), -1);
    EXPECT_TRUE(drain(line.ends[1]).empty());
    EXPECT_EQ(header_of(answer), (bytes{0xEE, 0xEE, 0xEE, 0xEE}));
}

TEST_F(exchange_test, DoesNotWaitForTheAnswerToACommandThatNeverLeft) {
    // The board would never answer: without the early return this would hang.
    answer_record answer = sentinel_answer();
    EXPECT_EQ(link_transact(&cell, command_of(CMD_WRITE_BURST_SINGLE, 700), &answer), -1);
    EXPECT_TRUE(drain(line.ends[1]).empty());
    // The turn was given back on that path.
    EXPECT_EQ(cell.turn_depth, 0);
}

TEST_F(exchange_test, EndsWhenTheBoardHangsUpInsteadOfAnswering) {
    std::thread board([&] {
        drain(line.ends[1], 200);
        line.close_end(1);
    });
    answer_record answer = sentinel_answer();
    EXPECT_EQ(link_transact(&cell, command_of(CMD_READ_SETTINGS, 0), &answer), -1);
    board.join();
    EXPECT_EQ(cell.turn_depth, 0);
}

// A handle's exchange encodes and decodes with the handle's own codec: the
// process's one (the emulator's, in a program that runs both) keeps a
// frame half collected, and the exchange is served all the same.
TEST(SerialExchange, AHandleNeverTouchesTheProcesssCodec) {
    board_double board;
    ASSERT_TRUE(board.opened());
    link_handle handle = nullptr;
    link_set_quiet(1);
    ASSERT_EQ(link_open(&handle, board.path().c_str()), 0);
    slip_reset();
    slip_decode_byte(0x61); // half a frame of someone else's
    std::thread peer([&] { board.answer(board.next_command()); });
    uint8_t value = 0;
    EXPECT_EQ(link_read_register(handle, 1, &value), 0);
    peer.join();
    EXPECT_EQ(codec.rx_length, 1);
    EXPECT_EQ(codec.rx_buffer[0], 0x61);
    EXPECT_EQ(link_close(handle), 0);
    link_set_quiet(0);
    slip_reset();
}

// A board that answers with a status other than 1, the status check on: the
// board refused the command, which is not a malformed answer.
TEST(SerialStatus, AStatusOtherThanDoneIsARefusal) {
    board_double board;
    ASSERT_TRUE(board.opened());
    link_handle handle = nullptr;
    link_set_quiet(1);
    ASSERT_EQ(link_open(&handle, board.path().c_str()), 0);
    link_set_status_check(1);
    std::thread peer([&] {
        const auto command = board.next_command();
        board.send_answer({command.at(0), 0, 0, 2});
    });
    EXPECT_EQ(link_write_register(handle, 1, 2), -1);
    peer.join();
    EXPECT_EQ(link_last_failure(), LINK_FAILURE_REFUSED);
    EXPECT_STREQ(link_last_error(), "status 2");
    link_set_status_check(0);
    link_close(handle);
    link_set_quiet(0);
}

// After link_abandon no exchange starts: the board receives nothing until
// link_resume.
TEST(SerialAbandon, NoExchangeStartsOnceAbandoned) {
    board_double board;
    ASSERT_TRUE(board.opened());
    link_handle handle = nullptr;
    link_set_quiet(1);
    ASSERT_EQ(link_open(&handle, board.path().c_str()), 0);
    link_set_timeout(1000); // a command that went out anyway is waited for no longer
    link_abandon();
    uint8_t value = 0;
    EXPECT_EQ(link_read_register(handle, 1, &value), -1);
    EXPECT_EQ(link_last_failure(), LINK_FAILURE_ABANDONED);
    EXPECT_TRUE(board.quiet_for(100)) << "a command went out after link_abandon";
    link_resume();
    std::thread peer([&] { board.answer(board.next_command()); });
    EXPECT_EQ(link_read_register(handle, 1, &value), 0);
    peer.join();
    link_set_timeout(0);
    link_close(handle);
    link_set_quiet(0);
}

} // namespace
