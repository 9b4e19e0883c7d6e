// SPDX-License-Identifier: MIT
// The port: opening, configuring and closing the line.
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

// The count takes in the "." and ".." entries and the descriptor that opendir itself holds, so one
// result means nothing alone. Only the difference between two calls does, since those extras are
// the same in both.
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
    // Plants one byte in the process-wide decoder. A reset during the failing open would bring
    // rx_length to 0 and a decoded byte would change it too, so 1 afterwards shows that neither
    // happened.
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
    // The setting takes no handle and outlasts the test, so it is switched back below before the
    // results are compared.
    link_set_quiet(1);
    link_handle handle = nullptr;
    testing::internal::CaptureStdout();
    EXPECT_EQ(link_open(&handle, "/nonexistent/ttyACM9"), -1);
    // Copied into a string at once, so that the open and close that follow cannot change the text
    // under comparison.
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
    // Only the name is needed: mkstemp has filled in the X's and left an empty regular file, which
    // opens well but is no terminal.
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
    // The file itself can be opened, so the refusal comes after a descriptor was obtained. Equal
    // counts show that the failing path gave it back.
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
    // The mask also holds the bits that must be off: the result means 8 data bits, no parity and
    // one stop bit, with the receiver on and the modem control lines ignored.
    EXPECT_EQ(tty.c_cflag & (CSIZE | PARENB | CSTOPB | CREAD | CLOCAL),
              static_cast<tcflag_t>(CS8 | CREAD | CLOCAL));
    EXPECT_EQ(tty.c_iflag & 0x1D01U, 0U);
    EXPECT_EQ(tty.c_oflag & 0x1D01U, 0U);
    // With no local flag set there is no echo, no line editing and no signal characters, so bytes
    // of any value reach the reader as they came.
    EXPECT_EQ(tty.c_lflag, 0U);
    // A read blocks until one byte is there. VTIME counts tenths of a second, so 1 is 0.1 s, and
    // with VMIN above 0 its timer starts only after a first byte.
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
    // The result is filled in while the list is built, so all six calls have run, in order, before
    // the loop body first checks one.
    struct null_case {
        const char* name;
        int result;
    };
    const board_double board;
    ASSERT_TRUE(board.opened());
    // A live handle leaves the null value pointer as the only thing wrong in the two read rows;
    // the write rows pass a null handle instead.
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
    // The failed open just before left the open kind behind, so the argument kind can only come
    // from this call. The handle is still used here and closed below: the test relies on a failed
    // open leaving the caller's variable as it was.
    EXPECT_EQ(link_read_register(handle, 1, nullptr), -1);
    EXPECT_EQ(link_last_failure(), LINK_FAILURE_ARGUMENT);
    EXPECT_STREQ(link_last_error(), "a null argument");
    EXPECT_EQ(link_close(handle), 0);
    link_set_quiet(0);
}

// The two specified line calls, each as its own step: raw with VMIN 0 and
// VTIME 5 s, then blocking for `min_bytes` with VTIME 0.1 s.
TEST(SerialLine, TheSpecifiedCallsSetVminAndVtimeEachTheirOwn) {
    const board_double board;
    ASSERT_TRUE(board.opened());
    // Opened here and not through link_open, after which only the final VMIN 1 and VTIME 1 can be
    // seen and not the values of the first step.
    const int fd = open(board.path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    termios tty{};
    ASSERT_EQ(serial_set_attributes(fd, B115200), 0);
    ASSERT_EQ(tcgetattr(fd, &tty), 0);
    EXPECT_EQ(tty.c_cc[VMIN], 0);
    // 50 tenths of a second are the 5 s. With VMIN 0 a read that gets nothing in that time returns
    // 0 bytes instead of blocking on.
    EXPECT_EQ(tty.c_cc[VTIME], 50);
    EXPECT_EQ(cfgetospeed(&tty), static_cast<speed_t>(B115200));
    ASSERT_EQ(serial_set_blocking(fd, 1), 0);
    ASSERT_EQ(tcgetattr(fd, &tty), 0);
    EXPECT_EQ(tty.c_cc[VMIN], 1);
    EXPECT_EQ(tty.c_cc[VTIME], 1);
    EXPECT_EQ(tty.c_lflag, 0U) << "the blocking call undid raw mode";
    close(fd);
}

} // namespace
