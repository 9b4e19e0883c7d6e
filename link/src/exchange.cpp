// SPDX-License-Identifier: MIT
// The command/answer exchange: sending a command and receiving its answer,
// the line settled around it by line_settling.
//
// Every wait is a poll bounded by the time limit and woken by link_abandon
// (line_wait.cpp), and a read takes only what has come, so a board that
// trickles its answer cannot stretch a read past the limit. A read that
// returns 0 (or fails with EIO) means the device hung up: an unplugged USB
// board, a closed pseudo-terminal master.
#include "exchange.hpp"
#include "line_settling.hpp"
#include "line_wait.hpp"

#include "failure.hpp"
#include "frame.hpp"
#include "trace.hpp"
#include "write_all.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace boardlink {

namespace {

// Room on a full line (a board that stopped reading, or a line whose output
// another program suspended), waited for within the limit at `context`:
// ETIMEDOUT at the limit, ECANCELED when abandoned.
bool wait_for_room(int fd, std::size_t /*written*/, void* context) {
    const auto& limit = *static_cast<const clock_limit*>(context);
    switch (line_wait_for(fd, POLLOUT, limit, true)) {
    case line_ready::ready:
        return true;
    case line_ready::timed_out:
        errno = ETIMEDOUT;
        return false;
    case line_ready::abandoned:
        errno = ECANCELED;
        return false;
    case line_ready::closed:
        errno = EBADF;
        return false;
    case line_ready::failed:
        return false;
    }
    return false;
}

// Why a receive ended without an answer.
enum class receive_outcome { answer, hung_up, no_frame, rejected, doubled };

// The bytes of the read that completed a frame, behind that frame.
struct read_leftover {
    std::array<uint8_t, SLIP_BUFFER_SIZE> chunk;
    std::size_t from = 0;
    std::size_t to = 0;
};

// Reads and decodes until the decoder holds a complete frame, within
// `limit`; what the last read held behind it is kept in `rest`.
receive_outcome receive_frame(slip_codec& coder, int fd, const clock_limit& limit, int timeout_ms,
                              read_leftover& rest) {
    std::size_t got = 0;
    rest.from = rest.to = 0;
    while (slip_take_frame(coder) == 0) {
        switch (line_read_some(fd, limit, true, rest.chunk.data(), rest.chunk.size(), got)) {
        case line_got::bytes:
            rest.from = slip_decode_until_frame(coder, rest.chunk.data(), got);
            rest.to = got;
            break;
        case line_got::timed_out:
            failure_set(LINK_FAILURE_TIMEOUT, "no answer within %d ms", timeout_ms);
            return receive_outcome::no_frame;
        case line_got::abandoned:
            failure_set(LINK_FAILURE_ABANDONED, "abandoned");
            return receive_outcome::no_frame;
        case line_got::not_open:
            failure_set(LINK_FAILURE_HANGUP, "the device is not open");
            return receive_outcome::hung_up;
        case line_got::hung_up:
            failure_set(LINK_FAILURE_HANGUP, "the device hung up");
            return receive_outcome::hung_up;
        case line_got::failed:
            failure_set_system(LINK_FAILURE_HANGUP, "a read failed", errno);
            return receive_outcome::hung_up;
        }
    }
    return receive_outcome::answer;
}

// Checks the frame the decoder completed and stores it; `rejected` with the
// reason set when it is no acceptable answer.
receive_outcome take_answer(const slip_codec& coder, answer_record* answer, FILE* trace) {
    // The frame is rx_buffer[0, frame_length); anything behind it is stale.
    const slip_frame frame = slip_frame_view(coder);
    const std::size_t frame_length = frame.length;
    trace_record(trace, "<-", frame.data, frame_length);
    if (answer_id_valid(frame.data[0]) == 0) {
        failure_set(LINK_FAILURE_MALFORMED, "the answer letter 0x%02x is not an answer letter",
                    frame.data[0]);
        return receive_outcome::rejected;
    }
    if (frame_length < RECORD_HEADER_SIZE) {
        failure_set(LINK_FAILURE_MALFORMED, "a frame shorter than a header (%zu bytes)",
                    frame_length);
        return receive_outcome::rejected;
    }
    answer->id = frame.data[0];
    answer->len_msb = frame.data[1];
    answer->len_lsb = frame.data[2];
    answer->status = frame.data[3];
    const unsigned length = record_length(answer->len_msb, answer->len_lsb);
    if (length > ANSWER_PAYLOAD_MAX) {
        failure_set(LINK_FAILURE_MALFORMED, "length field %u above %zu", length,
                    ANSWER_PAYLOAD_MAX);
        return receive_outcome::rejected;
    }
    if (length > frame_length - RECORD_HEADER_SIZE) {
        failure_set(LINK_FAILURE_MALFORMED, "the frame carries %zu of %u payload bytes",
                    frame_length - RECORD_HEADER_SIZE, length);
        return receive_outcome::rejected;
    }
    std::memcpy(answer->payload, frame.data + RECORD_HEADER_SIZE, length);
    return receive_outcome::answer;
}

// Receives and checks the answer. Within a run, a second answer in the same
// read is one that no command asked for: `doubled`, the answer not taken.
receive_outcome receive_answer(slip_codec& coder, answer_record* answer, int fd,
                               const clock_limit& limit, const exchange_rules& rules,
                               bool within_run = false) {
    read_leftover rest;
    const receive_outcome got = receive_frame(coder, fd, limit, rules.timeout_ms, rest);
    if (got != receive_outcome::answer) {
        return got;
    }
    const receive_outcome taken = take_answer(coder, answer, rules.trace);
    if (taken == receive_outcome::answer && within_run &&
        holds_an_answer(coder, rest.chunk.data() + rest.from, rest.to - rest.from)) {
        failure_set(LINK_FAILURE_MALFORMED, "an answer that no command asked for");
        return receive_outcome::doubled;
    }
    return taken;
}

// Frames `command` into a buffer of the call's own and sends it within
// `limit`; what was not sent by then is dropped, so that half a command
// never reaches the board later.
int send_within(const command_record& command, int fd, const clock_limit& limit, FILE* trace) {
    const unsigned length = record_length(command.len_msb, command.len_lsb);
    if (length > COMMAND_PAYLOAD_MAX) {
        return failure_set(LINK_FAILURE_ARGUMENT, "the command's length field %u is above %zu",
                           length, COMMAND_PAYLOAD_MAX);
    }
    std::array<uint8_t, sizeof(command_record)> body{};
    body[0] = command.id;
    body[1] = command.len_msb;
    body[2] = command.len_lsb;
    body[3] = command.address;
    std::memcpy(&body[RECORD_HEADER_SIZE], command.payload, length);
    std::array<uint8_t, SLIP_BUFFER_SIZE> frame;
    const std::size_t size =
        slip_encode_into(body.data(), RECORD_HEADER_SIZE + length, frame.data(), frame.size());
    if (size == 0) {
        return failure_set(LINK_FAILURE_ARGUMENT, "the command cannot be framed");
    }
    trace_record(trace, "->", body.data(), RECORD_HEADER_SIZE + length);
    clock_limit room_limit = limit;
    if (write_all(fd, frame.data(), size, wait_for_room, &room_limit) == 0) {
        return 0;
    }
    const int error = errno;
    if (error == ETIMEDOUT || error == ECANCELED) {
        (void)tcflush(fd, TCOFLUSH);
    }
    if (error == ETIMEDOUT) {
        return failure_set(LINK_FAILURE_TIMEOUT, "the board takes no more data");
    }
    return error == ECANCELED ? failure_set(LINK_FAILURE_ABANDONED, "abandoned")
                              : failure_set_system(LINK_FAILURE_HANGUP, "a write failed", error);
}

} // namespace

// The bare descriptor's calls each have a codec of their own: nothing is
// shared with a handle's exchanges, nor between two of them.
int serial_send(const command_record& command, int fd) {
    const exchange_rules rules = rules_now();
    return send_within(command, fd, clock_limit_from_now(rules.timeout_ms), rules.trace);
}

int serial_receive(answer_record* answer, int fd) {
    if (answer == nullptr) {
        return failure_set(LINK_FAILURE_ARGUMENT, "no answer record");
    }
    if (fd < 0) {
        // poll skips a negative descriptor: without a time limit the wait
        // would never end.
        return failure_set(LINK_FAILURE_ARGUMENT, "a negative descriptor");
    }
    const exchange_rules rules = rules_now();
    const clock_limit limit = clock_limit_from_now(rules.timeout_ms);
    slip_codec own{};
    return receive_answer(own, answer, fd, limit, rules) == receive_outcome::answer ? 0 : -1;
}

int serial_exchange(link_cell& link, const exchange_rules& rules, const command_record& command,
                    answer_record* answer) {
    if (line_abandoned()) {
        return failure_set(LINK_FAILURE_ABANDONED, "abandoned");
    }
    if (answer == nullptr) {
        return failure_set(LINK_FAILURE_ARGUMENT, "no answer record");
    }
    if (discard_stale_input(link, rules.trace) != 0) {
        return -1;
    }
    // One limit from the first byte sent to the last byte of the answer.
    const clock_limit limit = clock_limit_from_now(rules.timeout_ms);
    // Only a held run keeps its round trips (for the quiet at its end).
    const int64_t sent_ns = link.held != 0 ? clock_now_ns() : 0;
    link.answered = 0;
    // An answer to a command that never left would be waited for in vain.
    if (send_within(command, link.fd, limit, rules.trace) != 0) {
        return exchange_settle_failed(link, false, rules.trace);
    }
    const bool within_run = link.held != 0 || link.in_burst != 0;
    switch (receive_answer(link.codec, answer, link.fd, limit, rules, within_run)) {
    case receive_outcome::doubled:
        // The board answered twice: the copy and what follows it go.
        return exchange_settle_failed(link, false, rules.trace);
    case receive_outcome::answer:
        link.answered = 1;
        link.in_run = 1;
        if (link.held != 0) {
            link.run_answers = static_cast<uint16_t>(std::min(link.run_answers + 1, 2));
            link.run_longest_ns = std::max(link.run_longest_ns, clock_now_ns() - sent_ns);
        }
        return 0;
    case receive_outcome::hung_up:
        return -1;
    case receive_outcome::no_frame:
        // The answer is still owed: it must not reach the next command, of
        // this program or another, so it is waited for under the locks.
        return exchange_settle_failed(link, true, rules.trace);
    case receive_outcome::rejected:
        // Another command's answer, or a spoiled one: this command's own may
        // still be on its way.
        return exchange_settle_refused(link, rules.trace);
    }
    return -1;
}

} // namespace boardlink
