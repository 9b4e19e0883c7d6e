// SPDX-License-Identifier: MIT
// Settling the line: the quiet wait after a failure, the owed answer,
// and the stale input before a command.
#include "board_double.hpp"
#include "line_pair.hpp"
#include "line_settling.hpp"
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

using milliseconds_t = std::chrono::milliseconds;

milliseconds_t settle_took(int fd) {
    const auto begun = std::chrono::steady_clock::now();
    slip_codec coder{};
    (void)line_settle(coder, fd, false, nullptr);
    return std::chrono::duration_cast<milliseconds_t>(std::chrono::steady_clock::now() - begun);
}

// After a failure the line is settled by its quiet: 30 ms without a byte
// ends the wait, a line still busy is waited on up to 300 ms, and a line
// that hung up ends it at once.
TEST(LineSettle, EndsAtQuietWaitsOutABusyLineAndNotAHungUpOne) {
    {
        fd_pair line;
        EXPECT_LT(settle_took(line.ends[0]), milliseconds_t(150)) << "a quiet line waited out";
    }
    {
        fd_pair line;
        line.close_end(1);
        EXPECT_LT(settle_took(line.ends[0]), milliseconds_t(150)) << "a hung-up line waited out";
    }
    {
        fd_pair line;
        std::thread board([&] {
            for (int i = 0; i < 8; ++i) {
                write_bytes(line.ends[1], {0x55});
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
        (void)settle_took(line.ends[0]);
        board.join();
        EXPECT_TRUE(drain(line.ends[0], 0).empty()) << "given up while bytes still came";
    }
}

} // namespace

namespace {

// link_settle waits for the answer a refused exchange may still be owed:
// it reports a settled line only when that frame came.
TEST(LinkSettle, ReportsSettledOnlyWhenTheOwedAnswerCame) {
    for (const bool answer_comes : {true, false}) {
        board_double board;
        ASSERT_TRUE(board.opened());
        link_handle handle = nullptr;
        link_set_quiet(1);
        ASSERT_EQ(link_open(&handle, board.path().c_str()), 0);
        std::thread peer([&] {
            if (answer_comes) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                board.send_answer({'r', 0, 1, 1, 0x11});
            }
        });
        EXPECT_EQ(link_settle(handle), answer_comes ? 0 : -1) << "the answer came: " << answer_comes;
        peer.join();
        EXPECT_EQ(link_close(handle), 0);
        link_set_quiet(0);
    }
}

// What waits on the line before the second command of a held run: another
// run's bytes are drained, even a single one, and the command is served; a
// frame that is no answer (its letter is a command's) is as stale; only a
// whole answer is one that no command asked for, and then nothing is sent.
TEST(StaleInput, BeforeACommandOfAHeldRunOnlyAWholeAnswerFailsIt) {
    struct stale_case {
        const char* name;
        bytes waiting;
        bool fails;
    };
    for (const stale_case& c :
         {stale_case{"a single byte", {0x55}, false},
          stale_case{"half a frame", {0xC0, 'r', 0, 1}, false},
          stale_case{"a frame with a command's letter", board_double_frame({'W', 0, 0, 1}), false},
          stale_case{"a whole answer", board_double_frame({'r', 0, 1, 1, 0x33}), true}}) {
        board_double board;
        ASSERT_TRUE(board.opened());
        link_handle handle = nullptr;
        link_set_quiet(1);
        ASSERT_EQ(link_open_held(&handle, board.path().c_str()), 0);
        std::thread peer([&] { board.answer(board.next_command()); });
        uint8_t value = 0;
        ASSERT_EQ(link_read_register(handle, 1, &value), 0) << c.name;
        peer.join();
        ASSERT_EQ(write(board.master(), c.waiting.data(), c.waiting.size()),
                  static_cast<ssize_t>(c.waiting.size()));
        pollfd arrived{link_descriptor(handle), POLLIN, 0};
        ASSERT_EQ(poll(&arrived, 1, 2000), 1) << c.name << ": the stale bytes never arrived";
        std::vector<uint8_t> commands_seen;
        std::thread second_peer([&] {
            const bytes command = board.next_command(std::chrono::milliseconds(500));
            if (!command.empty()) {
                commands_seen.push_back(command[0]);
                board.answer(command);
            }
        });
        value = 0;
        const int result = link_read_register(handle, 2, &value);
        const std::string reason = link_last_error();
        second_peer.join();
        EXPECT_EQ(result != 0, c.fails) << c.name << ": " << reason;
        if (c.fails) {
            EXPECT_EQ(reason, "an answer that no command asked for") << c.name;
            EXPECT_TRUE(commands_seen.empty()) << c.name << ": the command went out";
        } else {
            EXPECT_EQ(value, 0x11) << c.name << ": the stale bytes reached the answer";
        }
        EXPECT_EQ(link_close(handle), 0) << c.name;
        link_set_quiet(0);
    }
}

} // namespace
