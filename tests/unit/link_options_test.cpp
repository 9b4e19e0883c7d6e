// SPDX-License-Identifier: MIT
// The options of a handle and the process-wide settings it follows.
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

std::string stream_text(FILE* stream) {
    fflush(stream);
    std::string text;
    rewind(stream);
    std::array<char, 512> chunk{};
    for (std::size_t got = 0; (got = fread(chunk.data(), 1, chunk.size(), stream)) > 0;) {
        text.append(chunk.data(), got);
    }
    return text;
}

std::size_t records_sent(FILE* trace) {
    const std::string text = stream_text(trace);
    std::size_t count = 0;
    for (std::size_t at = text.find(" -> "); at != std::string::npos;
         at = text.find(" -> ", at + 1)) {
        ++count;
    }
    return count;
}

// The reason of a register read on a board that never answers: it names the
// time limit the exchange ran under.
std::string silent_read(link_handle handle) {
    uint8_t value = 0;
    EXPECT_EQ(link_read_register(handle, 1, &value), -1);
    return link_last_error();
}

// Two boards in one program, each under its own time limit and trace; a
// handle of link_open follows the process-wide settings as they change.
TEST(LinkOptions, EachHandleRunsUnderItsOwnOptions) {
    board_double first_board;
    board_double second_board;
    board_double plain_board;
    ASSERT_TRUE(first_board.opened() && second_board.opened() && plain_board.opened());
    FILE* first_trace = tmpfile();
    FILE* second_trace = tmpfile();
    ASSERT_TRUE(first_trace != nullptr && second_trace != nullptr);
    link_set_timeout(3000); // what a handle that ignored its own would wait
    link_options options{};
    options.size = sizeof(options);
    ASSERT_EQ(link_options_now(&options), 0);
    EXPECT_EQ(options.size, sizeof(link_options));
    EXPECT_EQ(options.timeout_ms, 3000);
    options.quiet = 1;
    options.timeout_ms = 100;
    options.trace = first_trace;
    link_handle first = nullptr;
    ASSERT_EQ(link_open_with(&first, first_board.path().c_str(), &options), 0);
    options.timeout_ms = 300;
    options.trace = second_trace;
    link_handle second = nullptr;
    ASSERT_EQ(link_open_with(&second, second_board.path().c_str(), &options), 0);
    link_set_quiet(1);
    link_handle plain = nullptr;
    ASSERT_EQ(link_open(&plain, plain_board.path().c_str()), 0);

    EXPECT_EQ(silent_read(first), "no answer within 100 ms");
    EXPECT_EQ(silent_read(second), "no answer within 300 ms");
    EXPECT_EQ(records_sent(first_trace), 1U);
    EXPECT_EQ(records_sent(second_trace), 1U);
    // A handle's failures are traced with its records, not on the process's trace.
    FILE* process_trace = tmpfile();
    ASSERT_NE(process_trace, nullptr);
    link_set_trace(process_trace);
    EXPECT_EQ(silent_read(first), "no answer within 100 ms");
    EXPECT_NE(stream_text(first_trace).find("failed: no answer within 100 ms"), std::string::npos);
    EXPECT_EQ(stream_text(process_trace), "");
    // A handle that follows the process is traced where the process's is.
    link_set_timeout(150);
    EXPECT_EQ(silent_read(plain), "no answer within 150 ms") << "not following the process";
    link_set_trace(nullptr);
    EXPECT_EQ(records_sent(process_trace), 1U) << "the process's trace not followed";
    fclose(process_trace);
    EXPECT_EQ(silent_read(first), "no answer within 100 ms") << "the process's setting won";
    EXPECT_EQ(records_sent(second_trace), 1U)
        << "the first handle's exchange traced as the second's";

    options.timeout_ms = 200;
    ASSERT_EQ(link_set_options(plain, &options), 0);
    EXPECT_EQ(silent_read(plain), "no answer within 200 ms");
    link_options got{};
    got.size = sizeof(got);
    ASSERT_EQ(link_get_options(plain, &got), 0);
    EXPECT_EQ(got.timeout_ms, 200);
    EXPECT_EQ(got.trace, second_trace);
    EXPECT_EQ(got.quiet, 1);

    // Options a caller cannot mean change nothing.
    link_options negative = options;
    negative.timeout_ms = -1;
    link_options too_small = options;
    too_small.size = sizeof(size_t);
    for (const link_options* bad : {&negative, &too_small, static_cast<link_options*>(nullptr)}) {
        EXPECT_EQ(link_set_options(plain, bad), -1);
        EXPECT_EQ(link_last_failure(), LINK_FAILURE_ARGUMENT);
        link_handle none = nullptr;
        EXPECT_EQ(link_open_with(&none, plain_board.path().c_str(), bad), -1);
        EXPECT_EQ(none, nullptr);
    }
    ASSERT_EQ(link_get_options(plain, &got), 0);
    EXPECT_EQ(got.timeout_ms, 200);
    // A caller built with a shorter struct: the fields it lacks are the process's.
    link_options older = options;
    older.size = offsetof(link_options, timeout_ms) + sizeof(int);
    older.timeout_ms = 120;
    ASSERT_EQ(link_set_options(plain, &older), 0);
    ASSERT_EQ(link_get_options(plain, &got), 0);
    EXPECT_EQ(got.timeout_ms, 120);
    EXPECT_EQ(got.trace, nullptr);
    // Nothing is written beyond the caller's size.
    link_options short_read{};
    short_read.size = older.size;
    short_read.trace = second_trace;
    ASSERT_EQ(link_get_options(plain, &short_read), 0);
    EXPECT_EQ(short_read.timeout_ms, 120);
    EXPECT_EQ(short_read.trace, second_trace) << "written past the caller's size";
    EXPECT_EQ(short_read.size, older.size);

    for (link_handle handle : {first, second, plain}) {
        link_close(handle);
    }
    fclose(first_trace);
    fclose(second_trace);
    link_set_timeout(0);
    link_set_quiet(0);
}

} // namespace

namespace {

// The close follows the handle's own quiet, not the process's: a program
// that opened quiet (the Python module) prints nothing on standard output,
// and one that asked for the note gets it.
TEST(LinkOptions, TheCloseFollowsTheHandlesOwnQuiet) {
    for (const int own_quiet : {1, 0}) {
        board_double board;
        ASSERT_TRUE(board.opened());
        link_set_quiet(own_quiet != 0 ? 0 : 1);
        link_options options{};
        options.size = sizeof(options);
        ASSERT_EQ(link_options_now(&options), 0);
        options.quiet = own_quiet;
        link_handle handle = nullptr;
        testing::internal::CaptureStdout();
        ASSERT_EQ(link_open_with(&handle, board.path().c_str(), &options), 0);
        EXPECT_EQ(link_close(handle), 0);
        const std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_EQ(printed, own_quiet != 0 ? "" : LINK_CLOSED_NOTE "\n") << "own quiet " << own_quiet;
        link_set_quiet(0);
    }
}

} // namespace
