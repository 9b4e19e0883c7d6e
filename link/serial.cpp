// SPDX-License-Identifier: MIT
// Serial port and the locked command/answer exchange.
//
// The link's own descriptor is non-blocking: every wait is a poll bounded by
// the time limit and woken by link_abandon, and a read takes only what has
// come, so a board that trickles its answer cannot stretch a read past the
// limit. A read that returns 0 (or fails with EIO) means the device hung up:
// an unplugged USB board, a closed pseudo-terminal master.
#include "serial.hpp"

#include "trace.hpp"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

pthread_mutex_t link_mutex = PTHREAD_MUTEX_INITIALIZER;

namespace {

std::atomic<int> timeout_ms{0};
std::atomic<bool> status_check{false};
std::atomic<bool> quiet{false};

// Input flags that change or drop bytes on their way in, whoever set them: a
// raw line clears them all. The first five are the classic raw-mode set.
constexpr tcflag_t INPUT_FLAGS_CLASSIC = IGNBRK | ICRNL | IXON | IXANY | IXOFF;
#ifdef __linux__
static_assert(INPUT_FLAGS_CLASSIC == 0x1D01);
#endif
#ifdef IUCLC
constexpr tcflag_t INPUT_FLAG_IUCLC = IUCLC;
#else
constexpr tcflag_t INPUT_FLAG_IUCLC = 0;
#endif
constexpr tcflag_t INPUT_FLAGS_CLEARED = INPUT_FLAGS_CLASSIC | ISTRIP | INLCR | IGNCR | BRKINT |
                                         PARMRK | INPCK | IMAXBEL | INPUT_FLAG_IUCLC;
constexpr tcflag_t OUTPUT_FLAGS_CLEARED = OPOST | NL1 | CR2 | TABDLY;
#ifdef __linux__
static_assert(OUTPUT_FLAGS_CLEARED == 0x1D01);
#endif
// Hardware flow control stops all output on an adapter without RTS/CTS wired.
#ifdef CRTSCTS
constexpr tcflag_t CONTROL_FLAGS_CLEARED = PARENB | CSTOPB | CSIZE | CRTSCTS;
#else
constexpr tcflag_t CONTROL_FLAGS_CLEARED = PARENB | CSTOPB | CSIZE;
#endif

constexpr cc_t ATTRIBUTES_VTIME = 50; // tenths of a second
constexpr cc_t BLOCKING_VTIME = 1;    // tenths of a second

// Writes all `size` bytes, resuming after short writes and signals, and
// waiting for room on a full line.
int write_all(int fd, const uint8_t* data, std::size_t size) {
    while (size > 0) {
        const ssize_t written = write(fd, data, size);
        if (written > 0) {
            data += written;
            size -= static_cast<std::size_t>(written);
        } else if (written < 0 && errno == EINTR) {
            continue;
        } else if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (serial_wait(fd, POLLOUT, serial_limit_none(), true) != serial_ready::ready) {
                return -1;
            }
        } else {
            return -1;
        }
    }
    return 0;
}

// Why a receive ended without an answer.
enum class receive_outcome { answer, hung_up, no_frame, rejected };

// Reads and decodes until the decoder holds a complete frame, within `limit`.
receive_outcome receive_frame(int fd, const serial_limit& limit) {
    std::array<uint8_t, SLIP_BUFFER_SIZE> chunk;
    while (slip_take_frame() == 0) {
        switch (serial_wait(fd, POLLIN, limit, true)) {
        case serial_ready::ready:
            break;
        case serial_ready::timed_out:
            serial_fail("no answer within %d ms", timeout_ms.load(std::memory_order_relaxed));
            return receive_outcome::no_frame;
        case serial_ready::abandoned:
            serial_fail("abandoned");
            return receive_outcome::no_frame;
        case serial_ready::closed:
            serial_fail("the device is not open");
            return receive_outcome::hung_up;
        case serial_ready::failed:
            serial_fail_system("waiting for the answer failed", errno);
            return receive_outcome::hung_up;
        }
        const ssize_t got = read(fd, chunk.data(), chunk.size());
        if (got > 0) {
            slip_decode_bytes(chunk.data(), static_cast<std::size_t>(got));
        } else if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) {
            continue;
        } else if (got == 0 || errno == EIO) {
            serial_fail("the device hung up");
            return receive_outcome::hung_up;
        } else {
            serial_fail_system("a read failed", errno);
            return receive_outcome::hung_up;
        }
    }
    return receive_outcome::answer;
}

// Checks the frame the decoder completed and stores it; `rejected` with the
// reason set when it is no acceptable answer.
receive_outcome take_answer(answer_record* answer) {
    // The frame is rx_buffer[0, frame_length); anything behind it is stale.
    const auto frame_length = static_cast<std::size_t>(rx_frame_length);
    serial_trace_record("<-", rx_buffer.data(), frame_length);
    if (answer_id_valid(rx_buffer[0]) == 0) {
        serial_fail("the answer letter 0x%02x is not an answer letter", rx_buffer[0]);
        return receive_outcome::rejected;
    }
    if (frame_length < RECORD_HEADER_SIZE) {
        serial_fail("a frame shorter than a header (%zu bytes)", frame_length);
        return receive_outcome::rejected;
    }
    answer->id = rx_buffer[0];
    answer->len_msb = rx_buffer[1];
    answer->len_lsb = rx_buffer[2];
    answer->status = rx_buffer[3];
    const unsigned length = record_length(answer->len_msb, answer->len_lsb);
    if (length > ANSWER_PAYLOAD_MAX) {
        serial_fail("length field %u above %zu", length, ANSWER_PAYLOAD_MAX);
        return receive_outcome::rejected;
    }
    if (length > frame_length - RECORD_HEADER_SIZE) {
        serial_fail("the frame carries %zu of %u payload bytes", frame_length - RECORD_HEADER_SIZE,
                    length);
        return receive_outcome::rejected;
    }
    std::memcpy(answer->payload.data(), &rx_buffer[RECORD_HEADER_SIZE], length);
    return receive_outcome::answer;
}

receive_outcome receive_answer(answer_record* answer, int fd) {
    const receive_outcome got = receive_frame(fd, serial_limit_from_now(timeout_ms));
    return got == receive_outcome::answer ? take_answer(answer) : got;
}

// Drops whatever the line and the decoder hold before a command goes out.
int discard_stale_input(link_cell& link) {
    if (link.unsettled != 0) {
        // The last settling ran out of time: give the line one more chance.
        serial_settle(link.fd, false);
        link.unsettled = 0;
    }
    if (serial_tracing()) {
        int queued = 0;
        if (ioctl(link.fd, FIONREAD, &queued) == 0 && queued > 0) {
            serial_trace("dropped %d stale bytes", queued);
        }
    }
    // A descriptor that is not a terminal (a pipe, a socket) has no queue to flush.
    if (tcflush(link.fd, TCIFLUSH) != 0 && errno != ENOTTY && errno != EINVAL) {
        return errno == EIO ? serial_fail("the device hung up")
                            : serial_fail_system("the line cannot be flushed", errno);
    }
    slip_reset();
    return 0;
}

} // namespace

int serial_above_standard_streams(int fd) {
    if (fd > STDERR_FILENO) {
        return fd;
    }
    const int moved = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    const int error = errno;
    close(fd);
    errno = error;
    return moved;
}

int serial_set_attributes(int fd, speed_t speed) {
    termios tty{};
    if (tcgetattr(fd, &tty) != 0) {
        return -1;
    }
    cfsetospeed(&tty, speed);
    cfsetispeed(&tty, speed);
    tty.c_cflag &= ~CONTROL_FLAGS_CLEARED;
    tty.c_cflag |= CS8 | CREAD | CLOCAL;
    tty.c_iflag &= ~INPUT_FLAGS_CLEARED;
    tty.c_oflag &= ~OUTPUT_FLAGS_CLEARED;
    tty.c_lflag = 0;
    tty.c_cc[VMIN] = 0;
    tty.c_cc[VTIME] = ATTRIBUTES_VTIME;
    return tcsetattr(fd, TCSANOW, &tty) == 0 ? 0 : -1;
}

int serial_set_blocking(int fd, cc_t min_bytes) {
    termios tty{};
    if (tcgetattr(fd, &tty) != 0) {
        return -1;
    }
    tty.c_cc[VMIN] = min_bytes;
    tty.c_cc[VTIME] = BLOCKING_VTIME;
    return tcsetattr(fd, TCSANOW, &tty) == 0 ? 0 : -1;
}

int serial_open(link_handle* out, const char* path) {
    {
        // Another thread's exchange may be using the decoder.
        const serial_mutex_guard lock;
        slip_reset();
    }
    if (out == nullptr || path == nullptr) {
        return -1;
    }
    if (serial_prepare_abandon() != 0) {
        return -1;
    }
    // malloc, not new: the tools need no C++ runtime.
    auto* cell = static_cast<link_cell*>(std::malloc(sizeof(link_cell)));
    if (cell == nullptr) {
        return -1;
    }
    *cell = link_cell{-1};
    // The path is used as given: names under /dev/serial/by-id/ are long.
    // O_NOCTTY: a program without a controlling terminal (a service, cron)
    // must not get the board as one, or an unplug sends it SIGHUP.
    int fd = open(path, O_RDWR | O_NOCTTY | O_SYNC | O_CLOEXEC | O_NONBLOCK);
    if (fd >= 0) {
        fd = serial_above_standard_streams(fd);
    }
    if (fd < 0) {
        const int error = errno;
        std::array<char, SERIAL_ERROR_TEXT_SIZE> text{};
        if (!serial_quiet()) {
            printf("ERROR: failed to open COM port %s - %s\n", path,
                   serial_error_text(error, text));
        }
        serial_fail("%s", serial_error_text(error, text));
        std::free(cell);
        return -1;
    }
    bool locked = false;
    int configured = -1;
    {
        // Another program's exchange may be under way on this line.
        const serial_device_lock device(fd);
        locked = device.may_go_ahead();
        if (locked) {
            const int attributes = serial_set_attributes(fd, B115200);
            const int blocking = serial_set_blocking(fd, 1);
            configured = attributes == 0 && blocking == 0 ? 0 : -1;
            if (configured != 0) {
                serial_fail_system("the line cannot be configured", errno);
            }
        }
    }
    if (configured != 0) {
        if (!serial_quiet() && !locked) {
            // The reason (who holds the lock) is the first thing to read.
            printf("ERROR: failed to open COM port %s - %s\n", path, serial_last_error());
        } else if (!serial_quiet()) {
            printf("ERROR: failed to configure COM port %s\n", path);
        }
        close(fd);
        std::free(cell);
        return -1;
    }
    cell->fd = fd;
    *out = cell;
    serial_trace_restart_clock();
    serial_trace("opened %s", path);
    return 0;
}

int serial_close(link_handle handle) {
    if (handle == nullptr) {
        return -1;
    }
    const int closed = close(handle->fd);
    const int error = errno;
    std::free(handle);
    if (closed == 0) {
        if (!serial_quiet()) {
            puts("Note : USB port closed ");
        }
        return 0;
    }
    std::array<char, SERIAL_ERROR_TEXT_SIZE> text{};
    serial_fail("%s", serial_error_text(error, text));
    if (!serial_quiet()) {
        printf("ERROR: failed to close COM port - %s\n", serial_error_text(error, text));
    }
    return -1;
}

int serial_send(const command_record& command, int fd) {
    const unsigned length = record_length(command.len_msb, command.len_lsb);
    if (length > COMMAND_PAYLOAD_MAX) {
        return serial_fail("the command's length field %u is above %zu", length,
                           COMMAND_PAYLOAD_MAX);
    }
    std::array<uint8_t, sizeof(command_record)> body{};
    body[0] = command.id;
    body[1] = command.len_msb;
    body[2] = command.len_lsb;
    body[3] = command.address;
    std::memcpy(&body[RECORD_HEADER_SIZE], command.payload.data(), length);
    const int size = slip_encode(body.data(), static_cast<int>(RECORD_HEADER_SIZE + length));
    if (size == 0) {
        return serial_fail("the command cannot be framed");
    }
    serial_trace_record("->", body.data(), RECORD_HEADER_SIZE + length);
    if (write_all(fd, tx_buffer.data(), static_cast<std::size_t>(size)) != 0) {
        return serial_abandoned() ? serial_fail("abandoned")
                                  : serial_fail_system("a write failed", errno);
    }
    return 0;
}

int serial_receive(answer_record* answer, int fd) {
    if (answer == nullptr) {
        return -1;
    }
    return receive_answer(answer, fd) == receive_outcome::answer ? 0 : -1;
}

int link_transact(link_handle handle, const command_record& command, answer_record* answer) {
    if (handle == nullptr || answer == nullptr) {
        return -1;
    }
    const serial_mutex_guard lock;
    const serial_device_lock device(handle->fd);
    if (!device.may_go_ahead()) {
        return -1;
    }
    return serial_exchange(*handle, command, answer);
}

int serial_exchange(link_cell& link, const command_record& command, answer_record* answer) {
    if (serial_abandoned()) {
        return serial_fail("abandoned");
    }
    if (discard_stale_input(link) != 0) {
        return -1;
    }
    // An answer to a command that never left would be waited for in vain.
    if (serial_send(command, link.fd) != 0) {
        link.unsettled = serial_settle(link.fd, false) ? 0 : 1;
        return -1;
    }
    if (answer == nullptr) {
        return -1;
    }
    switch (receive_answer(answer, link.fd)) {
    case receive_outcome::answer:
        return 0;
    case receive_outcome::hung_up:
        return -1;
    case receive_outcome::no_frame:
        // The answer is still owed: it must not reach the next command, of
        // this program or another, so it is waited for under the locks.
        link.unsettled = serial_settle(link.fd, true) ? 0 : 1;
        return -1;
    case receive_outcome::rejected:
        link.unsettled = serial_settle(link.fd, false) ? 0 : 1;
        return -1;
    }
    return -1;
}

int serial_set_timeout(int milliseconds) {
    if (milliseconds < 0) {
        return -1;
    }
    timeout_ms = milliseconds;
    return 0;
}

int serial_timeout() {
    return timeout_ms;
}

void serial_set_status_check(int enabled) {
    status_check = enabled != 0;
}

bool serial_status_check() {
    return status_check;
}

void serial_set_quiet(int enabled) {
    quiet = enabled != 0;
}

bool serial_quiet() {
    return quiet.load(std::memory_order_relaxed);
}
