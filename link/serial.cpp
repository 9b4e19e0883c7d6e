// Serial port and the locked command/answer exchange.
//
// The line runs raw: VMIN 1 makes a read block until the first byte comes, and
// VTIME 0.1 s returns it once the board pauses. A read that returns 0 therefore
// means the device hung up (an unplugged USB board, a closed pseudo-terminal
// master), never a time-out, and ends the wait for an answer.
#include "serial.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <poll.h>
#include <unistd.h>

std::mutex link_mutex;

namespace {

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

// Reads and decodes until the decoder holds a complete frame; -1 when the
// device hung up or failed.
int receive_frame(int fd) {
    std::array<uint8_t, SLIP_BUFFER_SIZE> chunk;
    while (slip_take_frame() == 0) {
        const ssize_t got = read(fd, chunk.data(), chunk.size());
        if (got > 0) {
            slip_decode_bytes(chunk.data(), static_cast<std::size_t>(got));
        } else if (got < 0 && errno == EINTR) {
            continue;
        } else if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!wait_for(fd, POLLIN)) {
                return -1;
            }
        } else {
            return -1;
        }
    }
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
    slip_reset();
    if (out == nullptr || path == nullptr) {
        return -1;
    }
    auto* cell = new (std::nothrow) link_cell{-1};
    if (cell == nullptr) {
        return -1;
    }
    // The path is used as given: names under /dev/serial/by-id/ are long.
    const int fd = open(path, O_RDWR | O_NOCTTY | O_SYNC);
    if (fd < 0) {
        const int error = errno;
        std::array<char, ERROR_TEXT_SIZE> text{};
        printf("ERROR: failed to open COM port %s - %s\n", path, error_text(error, text));
        delete cell;
        return -1;
    }
    const int attributes = serial_set_attributes(fd, B115200);
    const int blocking = serial_set_blocking(fd, 1);
    if (attributes != 0 || blocking != 0) {
        printf("ERROR: failed to configure COM port %s\n", path);
        close(fd);
        delete cell;
        return -1;
    }
    cell->fd = fd;
    *out = cell;
    return 0;
}

int serial_close(link_handle handle) {
    if (handle == nullptr) {
        return -1;
    }
    const int closed = close(handle->fd);
    const int error = errno;
    delete handle;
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
        return -1;
    }
    std::array<uint8_t, sizeof(command_record)> body{};
    body[0] = command.id;
    body[1] = command.len_msb;
    body[2] = command.len_lsb;
    body[3] = command.address;
    std::memcpy(&body[RECORD_HEADER_SIZE], command.payload.data(), length);
    const int size = slip_encode(body.data(), static_cast<int>(RECORD_HEADER_SIZE + length));
    if (size == 0) {
        return -1;
    }
    return write_all(fd, tx_buffer.data(), static_cast<std::size_t>(size));
}

int serial_receive(answer_record* answer, int fd) {
    if (answer == nullptr || receive_frame(fd) != 0) {
        return -1;
    }
    // The frame is rx_buffer[0, frame_length); anything behind it is stale.
    const auto frame_length = static_cast<std::size_t>(rx_frame_length);
    if (answer_id_valid(rx_buffer[0]) == 0 || frame_length < RECORD_HEADER_SIZE) {
        return -1;
    }
    answer->id = rx_buffer[0];
    answer->len_msb = rx_buffer[1];
    answer->len_lsb = rx_buffer[2];
    answer->status = rx_buffer[3];
    const unsigned length = record_length(answer->len_msb, answer->len_lsb);
    if (length > ANSWER_PAYLOAD_MAX || length > frame_length - RECORD_HEADER_SIZE) {
        return -1;
    }
    std::memcpy(answer->payload.data(), &rx_buffer[RECORD_HEADER_SIZE], length);
    return 0;
}

int link_transact(link_handle handle, const command_record& command, answer_record* answer) {
    if (handle == nullptr || answer == nullptr) {
        return -1;
    }
    const int fd = handle->fd;
    const std::lock_guard<std::mutex> lock(link_mutex);
    return serial_exchange(fd, command, answer);
}

int serial_exchange(int fd, const command_record& command, answer_record* answer) {
    // An answer to a command that never left would be waited for in vain.
    if (serial_send(command, fd) != 0) {
        return -1;
    }
    return serial_receive(answer, fd);
}
