// SPDX-License-Identifier: MIT
// Serial port and the locked command/answer exchange.
//
// The line runs raw: VMIN 1 makes a read block until the first byte comes, and
// VTIME 0.1 s returns it once the board pauses. A read that returns 0 therefore
// means the device hung up (an unplugged USB board, a closed pseudo-terminal
// master), never a time-out, and ends the wait for an answer.
#include "serial.hpp"

#include "trace.hpp"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

pthread_mutex_t link_mutex = PTHREAD_MUTEX_INITIALIZER;

int64_t serial_now_ns() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

namespace {

constexpr int64_t NS_PER_MS = 1000000;

std::atomic<int> timeout_ms{0};
std::atomic<bool> status_check{false};

// When a wait must end: never, or at a deadline (monotonic nanoseconds).
struct wait_limit {
    bool bounded = false;
    int64_t deadline = 0;
};

wait_limit limit_from_now() {
    const int limit = timeout_ms.load(std::memory_order_relaxed);
    if (limit == 0) {
        return {};
    }
    return {true, serial_now_ns() + limit * NS_PER_MS};
}

// Milliseconds left for poll, rounded up: -1 without limit, else 0 or more.
int time_left(const wait_limit& limit) {
    if (!limit.bounded) {
        return -1;
    }
    const int64_t left = limit.deadline - serial_now_ns();
    return left > 0 ? static_cast<int>((left + NS_PER_MS - 1) / NS_PER_MS) : 0;
}

constexpr tcflag_t INPUT_FLAGS_CLEARED = IGNBRK | ICRNL | IXON | IXANY | IXOFF;
constexpr tcflag_t OUTPUT_FLAGS_CLEARED = OPOST | NL1 | CR2 | TABDLY;
#ifdef __linux__
static_assert(INPUT_FLAGS_CLEARED == 0x1D01);
static_assert(OUTPUT_FLAGS_CLEARED == 0x1D01);
#endif

constexpr cc_t ATTRIBUTES_VTIME = 50; // tenths of a second
constexpr cc_t BLOCKING_VTIME = 1;    // tenths of a second

constexpr std::size_t ERROR_TEXT_SIZE = 128;

// strerror_r comes in two flavours: GNU returns the text, POSIX fills the buffer.
[[maybe_unused]] const char* error_text_of(int result, const char* buffer) {
    return result == 0 ? buffer : "Unknown error";
}
[[maybe_unused]] const char* error_text_of(const char* text, const char* /*buffer*/) {
    return text;
}

// The system's text for an error number, safe while other threads run.
const char* error_text(int error, std::array<char, ERROR_TEXT_SIZE>& buffer) {
    return error_text_of(strerror_r(error, buffer.data(), buffer.size()), buffer.data());
}

// Blocks until `fd` is ready for `events`; false when it hung up or failed.
bool wait_for(int fd, short events) {
    pollfd entry{fd, events, 0};
    for (;;) {
        const int ready = poll(&entry, 1, -1);
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready < 0) {
            return false;
        }
        return (entry.revents & events) != 0;
    }
}

// Writes all `size` bytes, resuming after short writes and signals.
int write_all(int fd, const uint8_t* data, std::size_t size) {
    while (size > 0) {
        const ssize_t written = write(fd, data, size);
        if (written > 0) {
            data += written;
            size -= static_cast<std::size_t>(written);
        } else if (written < 0 && errno == EINTR) {
            continue;
        } else if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!wait_for(fd, POLLOUT)) {
                return -1;
            }
        } else {
            return -1;
        }
    }
    return 0;
}

// Fails with `what` and the system's text for `error`.
int fail_system(const char* what, int error) {
    std::array<char, ERROR_TEXT_SIZE> text{};
    return serial_fail("%s: %s", what, error_text(error, text));
}

int fail_no_answer() {
    return serial_fail("no answer within %d ms", timeout_ms.load(std::memory_order_relaxed));
}

// Waits for input within `limit`: 0 when there is some (or the line changed
// state, which the read then tells); -1 after the time limit or a failure,
// with the reason set.
int wait_for_input(int fd, const wait_limit& limit) {
    for (;;) {
        pollfd entry{fd, POLLIN, 0};
        const int ready = poll(&entry, 1, time_left(limit));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready < 0) {
            return fail_system("waiting for the answer failed", errno);
        }
        if (ready == 0) {
            return fail_no_answer();
        }
        return (entry.revents & POLLNVAL) != 0 ? serial_fail("the device is not open") : 0;
    }
}

// Reads and decodes until the decoder holds a complete frame; -1 when the
// device hung up or failed, or no complete frame came within `limit`.
int receive_frame(int fd, const wait_limit& limit) {
    std::array<uint8_t, SLIP_BUFFER_SIZE> chunk;
    while (slip_take_frame() == 0) {
        // Without a limit the read itself blocks: the good path makes one call.
        if (limit.bounded && wait_for_input(fd, limit) != 0) {
            return -1;
        }
        const ssize_t got = read(fd, chunk.data(), chunk.size());
        if (got > 0) {
            slip_decode_bytes(chunk.data(), static_cast<std::size_t>(got));
        } else if (got < 0 && errno == EINTR) {
            continue;
        } else if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (wait_for_input(fd, limit) != 0) {
                return -1;
            }
        } else if (got == 0 || errno == EIO) {
            return serial_fail("the device hung up");
        } else {
            return fail_system("a read failed", errno);
        }
    }
    return 0;
}

// Drops what comes in until the line has been quiet for SERIAL_QUIET_MS: the
// late answer of a failed exchange must not pass for the next one's.
void wait_for_quiet(int fd) {
    const int64_t give_up = serial_now_ns() + SERIAL_QUIET_WAIT_MAX_MS * NS_PER_MS;
    std::array<uint8_t, SLIP_BUFFER_SIZE> chunk;
    std::size_t dropped = 0;
    while (serial_now_ns() < give_up) {
        pollfd entry{fd, POLLIN, 0};
        const int ready = poll(&entry, 1, SERIAL_QUIET_MS);
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0 || (entry.revents & POLLIN) == 0) {
            break; // quiet, or a state the exchange itself will meet
        }
        const ssize_t got = read(fd, chunk.data(), chunk.size());
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break;
        }
        dropped += static_cast<std::size_t>(got);
    }
    if (dropped > 0) {
        serial_trace("dropped %zu late bytes after a failed exchange", dropped);
    }
}

// Drops whatever the line and the decoder hold before a command goes out.
int discard_stale_input(link_cell& link) {
    if (link.unsettled != 0) {
        wait_for_quiet(link.fd);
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
                            : fail_system("the line cannot be flushed", errno);
    }
    slip_reset();
    return 0;
}

} // namespace

int serial_set_attributes(int fd, speed_t speed) {
    termios tty{};
    if (tcgetattr(fd, &tty) != 0) {
        return -1;
    }
    cfsetospeed(&tty, speed);
    cfsetispeed(&tty, speed);
    tty.c_cflag &= ~static_cast<tcflag_t>(PARENB | CSTOPB);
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
    // malloc, not new: the tools need no C++ runtime.
    auto* cell = static_cast<link_cell*>(std::malloc(sizeof(link_cell)));
    if (cell == nullptr) {
        return -1;
    }
    *cell = link_cell{-1};
    // The path is used as given: names under /dev/serial/by-id/ are long.
    const int fd = open(path, O_RDWR | O_NOCTTY | O_SYNC | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        std::array<char, ERROR_TEXT_SIZE> text{};
        printf("ERROR: failed to open COM port %s - %s\n", path, error_text(error, text));
        serial_fail("%s", error_text(error, text));
        std::free(cell);
        return -1;
    }
    int configured = -1;
    {
        // Another program's exchange may be under way on this line.
        const serial_device_lock device(fd);
        if (device.taken()) {
            const int attributes = serial_set_attributes(fd, B115200);
            const int blocking = serial_set_blocking(fd, 1);
            configured = attributes == 0 && blocking == 0 ? 0 : -1;
            if (configured != 0) {
                fail_system("the line cannot be configured", errno);
            }
        }
    }
    if (configured != 0) {
        printf("ERROR: failed to configure COM port %s\n", path);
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
        puts("Note : USB port closed ");
        return 0;
    }
    std::array<char, ERROR_TEXT_SIZE> text{};
    printf("ERROR: failed to close COM port - %s\n", error_text(error, text));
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
        return fail_system("a write failed", errno);
    }
    return 0;
}

int serial_receive(answer_record* answer, int fd) {
    if (answer == nullptr) {
        return -1;
    }
    if (receive_frame(fd, limit_from_now()) != 0) {
        return -1;
    }
    // The frame is rx_buffer[0, frame_length); anything behind it is stale.
    const auto frame_length = static_cast<std::size_t>(rx_frame_length);
    serial_trace_record("<-", rx_buffer.data(), frame_length);
    if (answer_id_valid(rx_buffer[0]) == 0) {
        return serial_fail("the answer letter 0x%02x is not an answer letter", rx_buffer[0]);
    }
    if (frame_length < RECORD_HEADER_SIZE) {
        return serial_fail("a frame shorter than a header (%zu bytes)", frame_length);
    }
    answer->id = rx_buffer[0];
    answer->len_msb = rx_buffer[1];
    answer->len_lsb = rx_buffer[2];
    answer->status = rx_buffer[3];
    const unsigned length = record_length(answer->len_msb, answer->len_lsb);
    if (length > ANSWER_PAYLOAD_MAX) {
        return serial_fail("length field %u above %zu", length, ANSWER_PAYLOAD_MAX);
    }
    if (length > frame_length - RECORD_HEADER_SIZE) {
        return serial_fail("the frame carries %zu of %u payload bytes",
                           frame_length - RECORD_HEADER_SIZE, length);
    }
    std::memcpy(answer->payload.data(), &rx_buffer[RECORD_HEADER_SIZE], length);
    return 0;
}

int link_transact(link_handle handle, const command_record& command, answer_record* answer) {
    if (handle == nullptr || answer == nullptr) {
        return -1;
    }
    const serial_mutex_guard lock;
    const serial_device_lock device(handle->fd);
    if (!device.taken()) {
        return -1;
    }
    return serial_exchange(*handle, command, answer);
}

int serial_exchange(link_cell& link, const command_record& command, answer_record* answer) {
    // An answer to a command that never left would be waited for in vain.
    const bool done = discard_stale_input(link) == 0 && serial_send(command, link.fd) == 0 &&
                      serial_receive(answer, link.fd) == 0;
    link.unsettled = done ? 0 : 1;
    return done ? 0 : -1;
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

serial_device_lock::serial_device_lock(int fd) : fd_(fd) {
    const wait_limit limit = limit_from_now();
    for (;;) {
        const int operation = limit.bounded ? LOCK_EX | LOCK_NB : LOCK_EX;
        if (flock(fd_, operation) == 0) {
            taken_ = locked_ = true;
            return;
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno == EWOULDBLOCK) {
            if (time_left(limit) == 0) {
                serial_fail("the device stayed locked by another program for %d ms",
                            timeout_ms.load(std::memory_order_relaxed));
                return;
            }
            const timespec pause{0, NS_PER_MS};
            nanosleep(&pause, nullptr);
            continue;
        }
        if (errno == EBADF) {
            serial_fail("the device is not open");
            return;
        }
        // A descriptor that cannot be locked (some file systems) still works
        // for a single program.
        taken_ = true;
        return;
    }
}

serial_device_lock::~serial_device_lock() {
    if (locked_) {
        flock(fd_, LOCK_UN);
    }
}
