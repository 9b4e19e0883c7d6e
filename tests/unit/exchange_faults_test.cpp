// SPDX-License-Identifier: MIT
// The send and the receive at the system-call boundary: every read and write
// passes through the wrappers of call_faults, which cap them, interrupt
// them once or fail them for good.
#include "board_double.hpp"
#include "call_faults.hpp"
#include <boardlink/link.hpp>

#include "frame.hpp"
#include "handle.hpp"
#include <algorithm>
#include <array>
#include <chrono>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <mutex>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace boardlink;

namespace {

using bytes = std::vector<uint8_t>;

struct line_pipe {
    std::array<int, 2> ends{-1, -1};
    line_pipe() { EXPECT_EQ(pipe(ends.data()), 0); }
    ~line_pipe() {
        call_faults::read_fault.disarm();
        call_faults::write_fault.disarm();
        close_writer();
        close(ends[0]);
    }
    line_pipe(const line_pipe&) = delete;
    line_pipe& operator=(const line_pipe&) = delete;
    void close_writer() {
        if (ends[1] >= 0) {
            close(ends[1]);
            ends[1] = -1;
        }
    }
};

// The frame the board must read for a burst chunk of 600 bytes 0, 1, ... 599,
// encoded by the board double rather than by the code under test.
bytes expected_frame(const command_record& command) {
    bytes body(4 + 600);
    body[0] = command.id;
    body[1] = command.len_msb;
    body[2] = command.len_lsb;
    body[3] = command.address;
    std::copy(std::begin(command.payload), std::begin(command.payload) + 600, body.begin() + 4);
    return board_double_frame(body);
}

command_record burst_chunk() {
    command_record command{};
    command.id = CMD_WRITE_BURST_SINGLE;
    command.len_msb = 0x02;
    command.len_lsb = 0x58;
    command.address = 0x20;
    for (std::size_t i = 0; i < 600; ++i) {
        command.payload[i] = static_cast<uint8_t>(i); // holds C0 and DB
    }
    return command;
}

bytes drain(int fd) {
    bytes got;
    std::array<uint8_t, 4096> chunk{};
    pollfd entry{fd, POLLIN, 0};
    while (poll(&entry, 1, 50) > 0) {
        const ssize_t n = read(fd, chunk.data(), chunk.size());
        if (n <= 0) {
            break;
        }
        got.insert(got.end(), chunk.begin(), chunk.begin() + n);
    }
    return got;
}

TEST(SendFaults, TheWholeFrameGoesOutThroughShortWritesSignalsAndAFullLine) {
    struct send_case {
        const char* name;
        std::size_t cap;
        int once_errno;
        int least_calls;
    };
    const command_record command = burst_chunk();
    const bytes frame = expected_frame(command);
    const std::vector<send_case> cases = {
        {"writes of at most 7 bytes", 7, 0, static_cast<int>((frame.size() + 6) / 7)},
        {"a signal", 0, EINTR, 2},
        {"the line full once", 0, EAGAIN, 2},
    };
    for (const auto& c : cases) {
        line_pipe line;
        call_faults::write_fault.arm(line.ends[1]);
        call_faults::write_fault.cap = c.cap;
        call_faults::write_fault.once_errno = c.once_errno;
        EXPECT_EQ(link_send(command, line.ends[1]), 0) << c.name;
        EXPECT_GE(call_faults::write_fault.calls, c.least_calls) << c.name;
        call_faults::write_fault.disarm();
        EXPECT_TRUE(drain(line.ends[0]) == frame) << c.name;
    }
}

TEST(SendFaults, AWriteThatFailsEndsTheSendAtOnce) {
    line_pipe line;
    call_faults::write_fault.arm(line.ends[1]);
    call_faults::write_fault.always_errno = EIO;
    EXPECT_EQ(link_send(burst_chunk(), line.ends[1]), -1);
    EXPECT_EQ(call_faults::write_fault.calls, 1);
    EXPECT_STREQ(link_last_error(), "a write failed: Input/output error");
}

TEST(ReceiveFaults, PersistentErrorsEndTheWaitAndPassingOnesAreWaitedOut) {
    const bytes answer{0xC0, 'r', 0x00, 0x01, 0x01, 0x5A, 0xC0};
    struct receive_case {
        const char* name;
        int once_errno;
        int always_errno;
        bool hang_up;      // the board end closes: end of file
        bool non_blocking; // the line returns EAGAIN until the answer comes
        int result;
        int most_calls;     // reads the receive may make
        const char* reason; // after a failure
    };
    const std::vector<receive_case> cases = {
        {"a signal", EINTR, 0, false, false, 0, 3, ""},
        {"a non-blocking line", 0, 0, false, true, 0, 4, ""},
        {"the device hung up (EIO)", 0, EIO, false, false, -1, 1, "the device hung up"},
        {"a bad descriptor", 0, EBADF, false, false, -1, 1, "a read failed: Bad file descriptor"},
        {"end of file", 0, 0, true, false, -1, 1, "the device hung up"},
    };
    for (const auto& c : cases) {
        line_pipe line;
        if (c.non_blocking) {
            fcntl(line.ends[0], F_SETFL, O_NONBLOCK);
        }
        call_faults::read_fault.arm(line.ends[0]);
        call_faults::read_fault.once_errno = c.once_errno;
        call_faults::read_fault.always_errno = c.always_errno;
        std::thread board([&] {
            if (c.hang_up) {
                line.close_writer();
                return;
            }
            // Late enough that a receive that spins on EAGAIN would be seen.
            std::this_thread::sleep_for(std::chrono::milliseconds(c.non_blocking ? 100 : 0));
            EXPECT_EQ(write(line.ends[1], answer.data(), answer.size()),
                      static_cast<ssize_t>(answer.size()));
        });
        slip_reset();
        answer_record got{};
        EXPECT_EQ(link_receive(&got, line.ends[0]), c.result) << c.name;
        board.join();
        EXPECT_LE(call_faults::read_fault.calls, c.most_calls) << c.name;
        if (c.result == 0) {
            EXPECT_EQ(got.payload[0], 0x5A) << c.name;
        } else {
            EXPECT_STREQ(link_last_error(), c.reason) << c.name;
        }
    }
}

} // namespace

namespace {

// A board that sends one answer twice: the copy is put on the line by the
// wrapped FIONREAD that precedes the run's next command, so that it is
// waiting there, as over USB it may be. In a burst or a held run it is an
// answer that no command asked for: the run fails at that command, which
// is never sent, rather than take each later answer for the next
// command's. Outside a run it is another run's, dropped.
std::atomic<int> copy_to{-1};              // the board's end, while armed
std::atomic<int> fionreads_before_copy{0}; // the copy comes at this FIONREAD
bytes copied_answer;

command_record command_of_read_settings() {
    command_record command{};
    command.id = CMD_READ_SETTINGS;
    return command;
}

call_faults::outcome copy_before_fionread(int /*fd*/, unsigned long request, void* /*argument*/) {
    if (request == FIONREAD && copy_to.load() >= 0 && fionreads_before_copy.fetch_sub(1) == 1) {
        const bytes frame = board_double_frame(copied_answer);
        EXPECT_EQ(write(copy_to.load(), frame.data(), frame.size()),
                  static_cast<ssize_t>(frame.size()));
        std::this_thread::sleep_for(std::chrono::milliseconds(20)); // through the terminal
    }
    return call_faults::pass();
}

TEST(StrayAnswers, AnAnswerSentTwiceFailsTheRunAndIsDroppedOutsideOne) {
    struct stray_case {
        const char* name;
        bool burst; // else two settings reads
        bool held;
        bool fails;
    };
    call_faults::on_ioctl = copy_before_fionread;
    for (const stray_case& c : {stray_case{"a burst's second chunk", true, false, true},
                                stray_case{"a held run's second read", false, true, true},
                                stray_case{"two runs of their own", false, false, false}}) {
        board_double board;
        ASSERT_TRUE(board.opened());
        link_handle handle = nullptr;
        testing::internal::CaptureStdout();
        ASSERT_EQ(c.held ? link_open_held(&handle, board.path().c_str())
                         : link_open(&handle, board.path().c_str()),
                  0);
        copied_answer = c.burst ? bytes{'p', 0x03, 0x84, 1} : bytes{'1', 0, 4, 1, 1, 0, 1, 0};
        copied_answer.resize(c.burst ? 4 + READ_BURST_CHUNK : copied_answer.size(), 0x11);
        fionreads_before_copy = 2; // before the second command
        copy_to = board.master();
        std::atomic<int> commands{0};
        std::thread peer([&] {
            for (auto next = board.next_command(std::chrono::milliseconds(300)); !next.empty();
                 next = board.next_command(std::chrono::milliseconds(300))) {
                ++commands;
                board.answer(next);
            }
        });
        int result = 0;
        if (c.burst) {
            std::vector<uint8_t> data(3 * READ_BURST_CHUNK);
            result = link_read_burst(handle, 0, data.data(), static_cast<uint16_t>(data.size()));
        } else {
            answer_record answer{};
            result = link_transact(handle, command_of_read_settings(), &answer);
            result |= link_transact(handle, command_of_read_settings(), &answer);
        }
        const link_failure failure = link_last_failure();
        const std::string reason = link_last_error();
        copy_to = -1;
        peer.join();
        link_close(handle);
        (void)testing::internal::GetCapturedStdout();
        EXPECT_EQ(result != 0, c.fails) << c.name;
        if (c.fails) {
            EXPECT_EQ(failure, LINK_FAILURE_MALFORMED) << c.name;
            EXPECT_EQ(reason, "an answer that no command asked for") << c.name;
        }
        EXPECT_EQ(commands.load(), c.fails ? 1 : 2) << c.name << ": the commands sent";
    }
    call_faults::on_ioctl = nullptr;
}

// A copy of one answer that comes only after the next command went out: the
// next exchange takes it (it has the length asked for), and its own answer
// comes after the run's last, within twice the slowest round trip. The run
// must end on a quiet line, or a dump holds the first chunk twice, and a
// held run's second register read the first one's value, with success.
TEST(StrayAnswers, ACopyAfterTheNextCommandFailsTheRunAtItsEnd) {
    struct late_copy_case {
        const char* name;
        bool burst; // else two register reads in a held run, ended by its release
        bytes first_answer;
        bytes second_answer;
    };
    bytes chunk_one{'p', 0x03, 0x84, 1};
    chunk_one.resize(4 + READ_BURST_CHUNK, 0x11);
    bytes chunk_two{'u', 0x03, 0x84, 1};
    chunk_two.resize(4 + READ_BURST_CHUNK, 0x22);
    for (const late_copy_case& c :
         {late_copy_case{"a burst of two chunks", true, chunk_one, chunk_two},
          late_copy_case{"a held run's two register reads", false, bytes{'r', 0, 1, 1, 0x11},
                         bytes{'r', 0, 1, 1, 0x22}}}) {
        board_double board;
        ASSERT_TRUE(board.opened());
        link_handle handle = nullptr;
        testing::internal::CaptureStdout();
        ASSERT_EQ(link_open(&handle, board.path().c_str()), 0);
        std::thread peer([&] {
            const bytes first = board.next_command();
            // A slow board: the run waits for quiet twice its longest round trip.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            board.send_answer(c.first_answer);
            const bytes second = board.next_command();
            ASSERT_FALSE(second.empty());
            board.send_answer(c.first_answer); // the copy, taken for the second command's
            std::this_thread::sleep_for(std::chrono::milliseconds(50)); // in a read of its own
            board.send_answer(c.second_answer);
        });
        int result = 0;
        if (c.burst) {
            std::vector<uint8_t> data(2 * READ_BURST_CHUNK);
            result = link_read_burst(handle, 0, data.data(), static_cast<uint16_t>(data.size()));
        } else {
            uint8_t value = 0;
            EXPECT_EQ(link_hold(handle), 0);
            result |= link_read_register(handle, 1, &value);
            result |= link_read_register(handle, 2, &value);
            result |= link_release(handle);
        }
        const std::string reason = link_last_error();
        peer.join();
        link_close(handle);
        (void)testing::internal::GetCapturedStdout();
        EXPECT_NE(result, 0) << c.name << ": the copy was taken for the second command's answer";
        EXPECT_EQ(reason, "an answer that no command asked for") << c.name;
    }
}

// The close of a held link ends its run as the release does: the copy is
// drained, not left for the next program, and the close says the run failed
// (the device closed all the same).
TEST(StrayAnswers, TheCloseOfAHeldRunEndsItOnAQuietLine) {
    board_double board;
    ASSERT_TRUE(board.opened());
    link_handle handle = nullptr;
    testing::internal::CaptureStdout();
    ASSERT_EQ(link_open_held(&handle, board.path().c_str()), 0);
    std::thread peer([&] {
        (void)board.next_command();
        std::this_thread::sleep_for(std::chrono::milliseconds(60)); // a slow board
        board.send_answer(bytes{'r', 0, 1, 1, 0x11});
        (void)board.next_command();
        board.send_answer(bytes{'r', 0, 1, 1, 0x11}); // the first read's copy
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        board.send_answer(bytes{'r', 0, 1, 1, 0x22}); // the second read's own, late
    });
    uint8_t value = 0;
    EXPECT_EQ(link_read_register(handle, 1, &value), 0);
    EXPECT_EQ(link_read_register(handle, 2, &value), 0);
    peer.join();
    EXPECT_EQ(link_close(handle), -1);
    EXPECT_STREQ(link_last_error(), "an answer that no command asked for");
    (void)testing::internal::GetCapturedStdout();
}

} // namespace

namespace {

// A driver's output queue, played by the wrappers: the first write after
// arming takes all of a command but its closing END into the queue, and the
// line then takes no more. The time-out must empty the queue (tcflush):
// otherwise the next command's opening END completes the one that failed,
// and the board acts on a command the run reported as not sent.
std::atomic<int> queue_fd{-1}; // the host's end, once the first write came
std::atomic<bool> line_stuck{false};
std::mutex queue_lock;
bytes queued_output;

call_faults::outcome queue_then_stick(int fd, const void* buffer, std::size_t& count) {
    bytes going_out;
    {
        const std::lock_guard<std::mutex> hold(queue_lock);
        if (line_stuck && queue_fd < 0) {
            queue_fd = fd;
            const auto* data = static_cast<const uint8_t*>(buffer);
            queued_output.assign(data, data + count - 1);
            return call_faults::answer(static_cast<long>(count - 1));
        }
        if (fd != queue_fd) {
            return call_faults::pass();
        }
        if (line_stuck) {
            return call_faults::fail(EAGAIN);
        }
        going_out.swap(queued_output);
    }
    // The line moves again: the queue goes out first (through this hook,
    // which then passes it).
    if (!going_out.empty()) {
        EXPECT_EQ(write(fd, going_out.data(), going_out.size()),
                  static_cast<ssize_t>(going_out.size()));
    }
    return call_faults::pass();
}

call_faults::outcome no_room(pollfd* fds, nfds_t /*count*/, int timeout_ms) {
    if (line_stuck && fds[0].fd == queue_fd && (fds[0].events & POLLOUT) != 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(timeout_ms < 0 ? 1000 : timeout_ms));
        return call_faults::answer(0);
    }
    return call_faults::pass();
}

call_faults::outcome drop_queue(int fd, int queue) {
    if (fd == queue_fd && (queue == TCOFLUSH || queue == TCIOFLUSH)) {
        const std::lock_guard<std::mutex> hold(queue_lock);
        queued_output.clear();
    }
    return call_faults::pass();
}

TEST(SendFaults, ATimedOutCommandLeavesNothingQueuedForTheBoard) {
    board_double board;
    ASSERT_TRUE(board.opened());
    link_handle handle = nullptr;
    link_set_quiet(1);
    ASSERT_EQ(link_open(&handle, board.path().c_str()), 0);
    link_set_timeout(100);
    queue_fd = -1;
    line_stuck = true;
    call_faults::on_write = queue_then_stick;
    call_faults::on_poll = no_room;
    call_faults::on_tcflush = drop_queue;
    EXPECT_EQ(link_write_register(handle, 0x05, 0x99), -1);
    EXPECT_EQ(link_last_failure(), LINK_FAILURE_TIMEOUT);
    EXPECT_STREQ(link_last_error(), "the board takes no more data");
    line_stuck = false;
    std::vector<bytes> received;
    std::thread peer([&] {
        for (auto next = board.next_command(std::chrono::milliseconds(300)); !next.empty();
             next = board.next_command(std::chrono::milliseconds(300))) {
            received.push_back(next);
            board.answer(next);
        }
    });
    uint8_t value = 0;
    EXPECT_EQ(link_read_register(handle, 0x06, &value), 0);
    peer.join();
    call_faults::on_write = nullptr;
    call_faults::on_poll = nullptr;
    call_faults::on_tcflush = nullptr;
    queue_fd = -1;
    link_set_timeout(0);
    link_close(handle);
    link_set_quiet(0);
    ASSERT_FALSE(received.empty());
    EXPECT_EQ(received.front(), (bytes{CMD_READ_REGISTER, 0, 1, 0x06, 0}))
        << "the board received the command that timed out";
    EXPECT_EQ(received.size(), 1U);
}

// A settling that ran out (the owed answer later than its bound) is done
// again before the next command: in a held run the late answer would else be
// one that no command asked for, and the run would fail for nothing.
TEST(LineSettle, ALinkWhoseSettlingRanOutSettlesBeforeItsNextCommand) {
    board_double board;
    ASSERT_TRUE(board.opened());
    link_handle handle = nullptr;
    link_set_quiet(1);
    ASSERT_EQ(link_open_held(&handle, board.path().c_str()), 0);
    link_set_timeout(100);
    std::atomic<bool> answer_late{false};
    std::thread peer([&] {
        board.answer(board.next_command());
        const bytes owed = board.next_command();
        while (!answer_late) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        board.send_answer({owed.at(0), 0, 1, 1, 0x22});
        board.answer(board.next_command());
    });
    uint8_t value = 0;
    EXPECT_EQ(link_read_register(handle, 1, &value), 0);
    EXPECT_EQ(link_read_register(handle, 2, &value), -1);
    EXPECT_EQ(link_last_failure(), LINK_FAILURE_TIMEOUT);
    EXPECT_EQ(handle->unsettled, 1) << "the settling did not run out";
    answer_late = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50)); // the late answer is waiting
    value = 0;
    EXPECT_EQ(link_read_register(handle, 3, &value), 0) << link_last_error();
    EXPECT_EQ(value, 0x11);
    peer.join();
    link_set_timeout(0);
    link_close(handle);
    link_set_quiet(0);
}

} // namespace
