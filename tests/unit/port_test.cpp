// SPDX-License-Identifier: MIT
// The send, the receive and the exchange, over pipes and socket pairs standing
// in for the serial line.
#include "board_double.hpp"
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
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace boardlink;

namespace {

using bytes = std::vector<uint8_t>;

struct fd_pair {
    int ends[2] = {-1, -1};
    explicit fd_pair(bool socket = false) {
        const int made = socket ? socketpair(AF_UNIX, SOCK_STREAM, 0, ends) : pipe(ends);
        EXPECT_EQ(made, 0);
    }
    ~fd_pair() {
        close_end(0);
        close_end(1);
    }
    fd_pair(const fd_pair&) = delete;
    fd_pair& operator=(const fd_pair&) = delete;
    void close_end(int i) {
        if (ends[i] >= 0) {
            close(ends[i]);
            ends[i] = -1;
        }
    }
};

void write_bytes(int fd, const bytes& data) {
    ASSERT_EQ(write(fd, data.data(), data.size()), static_cast<ssize_t>(data.size()));
}

// Everything readable on `fd` within a short while.
bytes drain(int fd, int wait_ms = 50) {
    bytes got;
    pollfd entry{fd, POLLIN, 0};
    while (poll(&entry, 1, wait_ms) > 0 && (entry.revents & POLLIN) != 0) {
        std::array<uint8_t, 4096> chunk{};
        const ssize_t n = read(fd, chunk.data(), chunk.size());
        if (n <= 0) {
            break;
        }
        got.insert(got.end(), chunk.begin(), chunk.begin() + n);
    }
    return got;
}

answer_record sentinel_answer() {
    answer_record answer{};
    std::memset(&answer, 0xEE, sizeof(answer));
    return answer;
}

bytes header_of(const answer_record& answer) {
    return {answer.id, answer.len_msb, answer.len_lsb, answer.status};
}

command_record command_of(uint8_t id, unsigned length, uint8_t address = 0) {
    command_record command{};
    command.id = id;
    command.len_msb = static_cast<uint8_t>(length >> 8U);
    command.len_lsb = static_cast<uint8_t>(length & 0xFFU);
    command.address = address;
    return command;
}

TEST(SerialSend, WritesTheHeaderAndPayloadAsOneFrame) {
    fd_pair line;
    EXPECT_EQ(link_send(command_of(CMD_READ_SETTINGS, 0), line.ends[1]), 0);
    EXPECT_EQ(drain(line.ends[0]), (bytes{0xC0, 0x31, 0x00, 0x00, 0x00, 0xC0}));

    command_record write = command_of(CMD_WRITE_SETTINGS, 3);
    const uint8_t values[] = {1, 0xC0, 1, 9, 9}; // only the first three bytes go
    std::copy(std::begin(values), std::end(values), write.payload);
    EXPECT_EQ(link_send(write, line.ends[1]), 0);
    EXPECT_EQ(drain(line.ends[0]),
              (bytes{0xC0, 0x30, 0x00, 0x03, 0x00, 0x01, 0xDB, 0xDC, 0x01, 0xC0}));
}

TEST(SerialSend, RefusesALengthAbove600AndWritesNothing) {
    fd_pair line;
    EXPECT_EQ(link_send(command_of(CMD_WRITE_BURST_SINGLE, 601), line.ends[1]), -1);
    EXPECT_EQ(link_send(command_of(CMD_WRITE_BURST_SINGLE, 0xFFFF), line.ends[1]), -1);
    EXPECT_TRUE(drain(line.ends[0]).empty());

    command_record full = command_of(CMD_WRITE_BURST_SINGLE, 600);
    std::fill(std::begin(full.payload), std::end(full.payload), 0xC0); // the largest frame there is
    EXPECT_EQ(link_send(full, line.ends[1]), 0);
    EXPECT_EQ(drain(line.ends[0]).size(), 2U + 4 + 2 * 600);
}

TEST(SerialSend, FailsWhenTheWriteFails) {
    fd_pair line;
    EXPECT_EQ(link_send(command_of(CMD_READ_SETTINGS, 0), line.ends[0]), -1); // read end
}

// A burst-read answer whose length field says `length` and whose frame
// carries `carried` payload bytes of 0x11.
bytes answer_carrying(unsigned length, std::size_t carried) {
    bytes line{0xC0, 'p', static_cast<uint8_t>(length >> 8U)};
    const auto low = static_cast<uint8_t>(length & 0xFFU);
    if (low == 0xC0) {
        line.push_back(0xDB); // 1728 is 06 C0
        line.push_back(0xDC);
    } else {
        line.push_back(low);
    }
    line.push_back(0x01);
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
        write_bytes(line.ends[1], c.line);
        line.close_end(1);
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
    EXPECT_EQ(link_receive(&answer, line.ends[0]), -1); // only the hang-up is left
    EXPECT_EQ(answer.id, 'w');
}

// poll skips a negative descriptor: with no time limit set, the wait on
// one would never end. In a child, so that such a wait ends at its alarm.
TEST(SerialReceive, FailsAtOnceOnANegativeDescriptor) {
    const pid_t child = fork();
    if (child == 0) {
        alarm(5);
        link_set_timeout(0);
        answer_record answer = sentinel_answer();
        const bool failed = link_receive(&answer, -1) == -1 &&
                            link_last_failure() == LINK_FAILURE_ARGUMENT &&
                            std::string(link_last_error()) == "a negative descriptor";
        _exit(failed ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "ended by signal " << WTERMSIG(status);
}

TEST(SerialReceive, WaitsOnANonBlockingLineWithoutGivingUp) {
    fd_pair line;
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
    board.join();
}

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

std::size_t open_descriptors() {
    std::size_t count = 0;
    DIR* dir = opendir("/proc/self/fd");
    while (readdir(dir) != nullptr) {
        ++count;
    }
    closedir(dir);
    return count;
}

// Each handle decodes with a codec of its own: the process's one, which the
// emulator and the fuzzers use, is neither reset nor fed by the link.
TEST(SerialOpen, NullOutPointerFailsSilentlyAndLeavesTheProcesssDecoderAlone) {
    slip_reset();
    slip_decode_byte(0x31);
    testing::internal::CaptureStdout();
    EXPECT_EQ(link_open(nullptr, "/dev/null"), -1);
    fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(codec.rx_length, 1);
    slip_reset();
}

TEST(SerialOpen, ReportsAMissingDevice) {
    link_handle handle = nullptr;
    testing::internal::CaptureStdout();
    EXPECT_EQ(link_open(&handle, "/nonexistent/ttyACM9"), -1);
    fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "ERROR: failed to open COM port /nonexistent/ttyACM9 - No such file or directory\n");
    EXPECT_EQ(handle, nullptr);
}

TEST(SerialOpen, KeepsQuietWhenAskedAndStillTellsWhy) {
    link_set_quiet(1);
    link_handle handle = nullptr;
    testing::internal::CaptureStdout();
    EXPECT_EQ(link_open(&handle, "/nonexistent/ttyACM9"), -1);
    const std::string reason = link_last_error();
    const board_double board;
    ASSERT_TRUE(board.opened());
    EXPECT_EQ(link_open(&handle, board.path().c_str()), 0);
    EXPECT_EQ(link_close(handle), 0);
    fflush(stdout);
    const std::string printed = testing::internal::GetCapturedStdout();
    link_set_quiet(0);
    EXPECT_EQ(printed, "");
    EXPECT_EQ(reason, "No such file or directory");
}

TEST(SerialOpen, ReportsAFileThatIsNotATerminalAndClosesIt) {
    char path[] = "/tmp/boardset-serial-XXXXXX";
    const int made = mkstemp(path);
    ASSERT_GE(made, 0);
    close(made);
    link_handle handle = nullptr;
    // The first open makes the process-wide wake-up pipe that link_abandon uses.
    testing::internal::CaptureStdout();
    EXPECT_EQ(link_open(&handle, "/nonexistent/ttyACM9"), -1);
    (void)testing::internal::GetCapturedStdout();
    const std::size_t before = open_descriptors();
    testing::internal::CaptureStdout();
    EXPECT_EQ(link_open(&handle, path), -1);
    fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              std::string("ERROR: failed to open COM port ") + path + " - not a terminal\n");
    EXPECT_EQ(open_descriptors(), before);
    unlink(path);
}

TEST(SerialOpen, ConfiguresATerminalRawAndClosesWithANote) {
    const board_double board;
    ASSERT_TRUE(board.opened());
    link_handle handle = nullptr;
    ASSERT_EQ(link_open(&handle, board.path().c_str()), 0);
    termios tty{};
    ASSERT_EQ(tcgetattr(handle->fd, &tty), 0);
    EXPECT_EQ(cfgetospeed(&tty), static_cast<speed_t>(B115200));
    EXPECT_EQ(cfgetispeed(&tty), static_cast<speed_t>(B115200));
    EXPECT_EQ(tty.c_cflag & (CSIZE | PARENB | CSTOPB | CREAD | CLOCAL),
              static_cast<tcflag_t>(CS8 | CREAD | CLOCAL));
    EXPECT_EQ(tty.c_iflag & 0x1D01U, 0U);
    EXPECT_EQ(tty.c_oflag & 0x1D01U, 0U);
    EXPECT_EQ(tty.c_lflag, 0U);
    EXPECT_EQ(tty.c_cc[VMIN], 1);
    EXPECT_EQ(tty.c_cc[VTIME], 1);
    testing::internal::CaptureStdout();
    EXPECT_EQ(link_close(handle), 0);
    fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Note : USB port closed \n");
}

TEST(SerialClose, NullHandleFailsSilently) {
    testing::internal::CaptureStdout();
    EXPECT_EQ(link_close(nullptr), -1);
    fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

// Every failing call says why it failed, a null argument too: never the
// reason of the call before it.
TEST(SerialOpen, ANullArgumentSetsItsOwnReasonAndKind) {
    link_set_quiet(1);
    link_handle handle = nullptr;
    EXPECT_EQ(link_open(&handle, "/nonexistent/ttyACM9"), -1);
    EXPECT_EQ(link_last_failure(), LINK_FAILURE_OPEN);
    uint8_t value = 0;
    struct null_case {
        const char* name;
        int result;
    };
    const board_double board;
    ASSERT_TRUE(board.opened());
    ASSERT_EQ(link_open(&handle, board.path().c_str()), 0);
    for (const null_case& c : {null_case{"open", link_open(nullptr, "x")},
                               null_case{"register read", link_read_register(handle, 1, nullptr)},
                               null_case{"register write", link_write_register(nullptr, 1, 1)},
                               null_case{"burst read", link_read_burst(handle, 1, nullptr, 4)},
                               null_case{"burst write", link_write_burst(nullptr, 1, &value, 1)},
                               null_case{"close", link_close(nullptr)}}) {
        EXPECT_EQ(c.result, -1) << c.name;
    }
    (void)link_open(&handle, "/nonexistent/ttyACM9"); // a failure of another kind first
    EXPECT_EQ(link_read_register(handle, 1, nullptr), -1);
    EXPECT_EQ(link_last_failure(), LINK_FAILURE_ARGUMENT);
    EXPECT_STREQ(link_last_error(), "a null argument");
    EXPECT_EQ(link_close(handle), 0);
    link_set_quiet(0);
}

} // namespace

namespace {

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

// The two specified line calls, each as its own step: raw with VMIN 0 and
// VTIME 5 s, then blocking for `min_bytes` with VTIME 0.1 s.
TEST(SerialLine, TheSpecifiedCallsSetVminAndVtimeEachTheirOwn) {
    const board_double board;
    ASSERT_TRUE(board.opened());
    const int fd = open(board.path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    termios tty{};
    ASSERT_EQ(serial_set_attributes(fd, B115200), 0);
    ASSERT_EQ(tcgetattr(fd, &tty), 0);
    EXPECT_EQ(tty.c_cc[VMIN], 0);
    EXPECT_EQ(tty.c_cc[VTIME], 50);
    EXPECT_EQ(cfgetospeed(&tty), static_cast<speed_t>(B115200));
    ASSERT_EQ(serial_set_blocking(fd, 1), 0);
    ASSERT_EQ(tcgetattr(fd, &tty), 0);
    EXPECT_EQ(tty.c_cc[VMIN], 1);
    EXPECT_EQ(tty.c_cc[VTIME], 1);
    EXPECT_EQ(tty.c_lflag, 0U) << "the blocking call undid raw mode";
    close(fd);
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
    link_set_trace(nullptr);
    EXPECT_NE(stream_text(first_trace).find("failed: no answer within 100 ms"), std::string::npos);
    EXPECT_EQ(stream_text(process_trace), "");
    fclose(process_trace);
    link_set_timeout(150);
    EXPECT_EQ(silent_read(plain), "no answer within 150 ms") << "not following the process";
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
