// SPDX-License-Identifier: MIT
// link_send and link_receive, the bare steps of an exchange, over pipes
// standing in for the serial line.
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

TEST(SerialSend, WritesTheHeaderAndPayloadAsOneFrame) {
    fd_pair line;
    EXPECT_EQ(link_send(command_of(CMD_READ_SETTINGS, 0), line.ends[1]), 0);
    // Between the two C0 end marks stand the four header bytes: the id 31, the length 00 00 with
    // its high byte first, and a last byte of 0.
    EXPECT_EQ(drain(line.ends[0]), (bytes{0xC0, 0x31, 0x00, 0x00, 0x00, 0xC0}));

    command_record write = command_of(CMD_WRITE_SETTINGS, 3);
    // The C0 inside the payload would end the frame early, so it travels as DB DC: three payload
    // bytes take four on the line, and the whole frame ten. The 9s are copied into the record too,
    // and only the length field keeps them off the line.
    const uint8_t values[] = {1, 0xC0, 1, 9, 9}; // only the first three bytes go
    std::copy(std::begin(values), std::end(values), write.payload);
    EXPECT_EQ(link_send(write, line.ends[1]), 0);
    EXPECT_EQ(drain(line.ends[0]),
              (bytes{0xC0, 0x30, 0x00, 0x03, 0x00, 0x01, 0xDB, 0xDC, 0x01, 0xC0}));
}

TEST(SerialSend, RefusesALengthAbove600AndWritesNothing) {
    fd_pair line;
    // 601 is the first length refused and 0xFFFF the largest the 16-bit field can hold. The line
    // must stay empty after both, so the check has to come before any byte is written.
    EXPECT_EQ(link_send(command_of(CMD_WRITE_BURST_SINGLE, 601), line.ends[1]), -1);
    EXPECT_EQ(link_send(command_of(CMD_WRITE_BURST_SINGLE, 0xFFFF), line.ends[1]), -1);
    EXPECT_TRUE(drain(line.ends[0]).empty());

    command_record full = command_of(CMD_WRITE_BURST_SINGLE, 600);
    std::fill(std::begin(full.payload), std::end(full.payload), 0xC0); // the largest frame there is
    EXPECT_EQ(link_send(full, line.ends[1]), 0);
    // Two end marks, four header bytes that need no escape (600 is 02 58), and 600 payload bytes
    // doubled by escaping: 1206 bytes. A send buffer sized for the unescaped record would be too
    // small.
    EXPECT_EQ(drain(line.ends[0]).size(), 2U + 4 + 2 * 600);
}

TEST(SerialSend, FailsWhenTheWriteFails) {
    fd_pair line;
    EXPECT_EQ(link_send(command_of(CMD_READ_SETTINGS, 0), line.ends[0]), -1); // read end
}

// A burst-read answer whose length field says `length` and whose frame
// carries `carried` payload bytes of 0x11.
bytes answer_carrying(unsigned length, std::size_t carried) {
    // The high byte goes in as it is, so it must not be C0 or DB; 1728 and 1729 both give 06. The
    // low byte is escaped for C0 only, so it must not be DB.
    bytes line{0xC0, 'p', static_cast<uint8_t>(length >> 8U)};
    const auto low = static_cast<uint8_t>(length & 0xFFU);
    if (low == 0xC0) {
        line.push_back(0xDB); // 1728 is 06 C0
        line.push_back(0xDC);
    } else {
        line.push_back(low);
    }
    line.push_back(0x01);
    // 0x11 needs no escape, so the number of bytes on the line equals the number carried.
    line.insert(line.end(), carried, 0x11);
    line.push_back(0xC0);
    return line;
}

struct receive_case {
    const char* name;
    bytes line; // what the board sends, then it hangs up
    int result;
    bytes header;  // what the record's header holds afterwards
    bytes payload; // its first payload bytes afterwards
};

TEST(SerialReceive, AcceptsOnlyWellFormedAnswers) {
    // The EE bytes show how far a refused answer got. A wrong id or a frame shorter than a header
    // leaves the whole record alone, while a bad length is found with the header already stored
    // and only the payload untouched. After -1 the header may therefore be new and must not be
    // taken for an answer.
    const bytes untouched{0xEE, 0xEE, 0xEE, 0xEE};
    const std::vector<receive_case> cases = {
        {"settings answer",
         {0xC0, 0x31, 0x00, 0x04, 0x01, 0x01, 0x00, 0x01, 0x00, 0xC0},
         0,
         {0x31, 0x00, 0x04, 0x01},
         {0x01, 0x00, 0x01, 0x00, 0xEE}},
        {"letter k", {0xC0, 'k', 0x00, 0x00, 0x01, 0xC0}, -1, untouched, untouched},
        {"letter A", {0xC0, 'A', 0x00, 0x00, 0x01, 0xC0}, -1, untouched, untouched},
        {"length 1729",
         {0xC0, 'r', 0x06, 0xC1, 0x01, 0xC0},
         -1,
         {'r', 0x06, 0xC1, 0x01},
         untouched},
        {"length 0", {0xC0, 'w', 0x00, 0x00, 0x01, 0xC0}, 0, {'w', 0x00, 0x00, 0x01}, untouched},
        {"length beyond the frame",
         {0xC0, '1', 0x00, 0x04, 0x01, 0x07, 0x07, 0xC0},
         -1,
         {'1', 0x00, 0x04, 0x01},
         untouched},
        {"frame shorter than a header", {0xC0, '1', 0x00, 0xC0}, -1, untouched, untouched},
        {"empty frames first",
         {0xC0, 0xC0, 0xC0, 0xC0, 'w', 0x00, 0x01, 0x01, 0x2A, 0xC0},
         0,
         {'w', 0x00, 0x01, 0x01},
         {0x2A, 0xEE}},
        {"noise first", {'A', 'B', 0xC0, 'w', 0x00, 0x00, 0x01, 0xC0}, -1, untouched, untouched},
        {"length 1728, carried whole",
         answer_carrying(1728, 1728),
         0,
         {'p', 0x06, 0xC0, 0x01},
         {0x11, 0x11, 0x11, 0x11}},
        {"length 1729, carried whole",
         answer_carrying(1729, 1729),
         -1,
         {'p', 0x06, 0xC1, 0x01},
         untouched},
        {"hang-up before a frame", {}, -1, untouched, untouched},
        {"hang-up inside a frame", {0xC0, '1', 0x00, 0x04}, -1, untouched, untouched},
    };
    for (const auto& c : cases) {
        fd_pair line;
        // The whole input is written before anyone reads, which works because even the longest
        // row, 1735 bytes, fits in a pipe.
        write_bytes(line.ends[1], c.line);
        // With the write end closed, a row without a complete frame ends in a hang-up instead of a
        // wait for more bytes.
        line.close_end(1);
        // Rows may stop inside a frame, and what the decoder kept of one must not run into the
        // next.
        slip_reset();
        answer_record answer = sentinel_answer();
        EXPECT_EQ(link_receive(&answer, line.ends[0]), c.result) << c.name;
        EXPECT_EQ(header_of(answer), c.header) << c.name;
        EXPECT_EQ(bytes(std::begin(answer.payload), std::begin(answer.payload) + c.payload.size()),
                  c.payload)
            << c.name;
    }
}

TEST(SerialReceive, NeverHandsOnStaleBytesOfAnEarlierFrame) {
    fd_pair line;
    slip_reset();
    answer_record answer = sentinel_answer();
    write_bytes(line.ends[1], {0xC0, 'p', 0x00, 0x04, 0x01, 0x0A, 0x0B, 0x0C, 0x0D, 0xC0});
    ASSERT_EQ(link_receive(&answer, line.ends[0]), 0);
    // Claims four bytes again but carries one: the old 0B 0C 0D are still in the buffer.
    write_bytes(line.ends[1], {0xC0, 'p', 0x00, 0x04, 0x01, 0x1A, 0xC0});
    // Trusting the length field alone would hand out 1A 0B 0C 0D, one new byte and three old ones.
    // The record is not refilled between the calls, so finding 0A first also shows that the
    // refused frame stored nothing in the payload.
    EXPECT_EQ(link_receive(&answer, line.ends[0]), -1);
    EXPECT_EQ(bytes(std::begin(answer.payload), std::begin(answer.payload) + 4),
              (bytes{0x0A, 0x0B, 0x0C, 0x0D}));
}

TEST(SerialReceive, ParsesTheFirstOfTwoFramesInOneReadAndLosesTheSecond) {
    fd_pair line;
    write_bytes(line.ends[1],
                {0xC0, 'w', 0x00, 0x00, 0x01, 0xC0, 0xC0, 'r', 0x00, 0x01, 0x01, 0x55, 0xC0});
    line.close_end(1);
    slip_reset();
    answer_record answer = sentinel_answer();
    EXPECT_EQ(link_receive(&answer, line.ends[0]), 0);
    EXPECT_EQ(answer.id, 'w');
    // Both frames were on the line before the first call, whose read took them together; what
    // follows the first frame is dropped, not kept for the next call. A caller must therefore not
    // expect two answers sent back to back to arrive one per call.
    EXPECT_EQ(link_receive(&answer, line.ends[0]), -1); // only the hang-up is left
    EXPECT_EQ(answer.id, 'w');
}

// poll skips a negative descriptor: with no time limit set, the wait on
// one would never end. In a child, so that such a wait ends at its alarm.
TEST(SerialReceive, FailsAtOnceOnANegativeDescriptor) {
    const pid_t child = fork();
    if (child == 0) {
        alarm(5);
        // Set in the child only, so the parent keeps its own time limit for the tests that follow.
        link_set_timeout(0);
        answer_record answer = sentinel_answer();
        const bool failed = link_receive(&answer, -1) == -1 &&
                            link_last_failure() == LINK_FAILURE_ARGUMENT &&
                            std::string(link_last_error()) == "a negative descriptor";
        _exit(failed ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // A child killed by the alarm did not exit, so an endless wait shows up as a signal, and a
    // wrong result or reason as exit status 1.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "ended by signal " << WTERMSIG(status);
}

TEST(SerialReceive, WaitsOnANonBlockingLineWithoutGivingUp) {
    fd_pair line;
    // An empty line now makes read fail with EAGAIN instead of blocking, which must count as
    // "nothing yet" and not as an error. The thread makes this happen twice: before the first
    // byte, and inside the frame before its closing C0.
    fcntl(line.ends[0], F_SETFL, O_NONBLOCK);
    std::thread board([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        write_bytes(line.ends[1], {0xC0, '1', 0x00, 0x00, 0x01});
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        write_bytes(line.ends[1], {0xC0});
    });
    slip_reset();
    answer_record answer = sentinel_answer();
    EXPECT_EQ(link_receive(&answer, line.ends[0]), 0);
    EXPECT_EQ(answer.status, 1);
    // The thread uses the line by reference, so it has to end before the line goes out of scope.
    // The checks above are EXPECT and not ASSERT for that reason: an early return would destroy a
    // thread not yet joined, which terminates the program.
    board.join();
}

} // namespace
