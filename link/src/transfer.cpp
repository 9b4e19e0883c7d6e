// SPDX-License-Identifier: MIT
// Register and burst transfers. A block larger than one chunk is cut into
// chunks whose letters tell the board which part of the burst each one is;
// every chunk carries the burst's start address.
#include "transfer.hpp"

#include "device_lock.hpp"
#include "exchange.hpp"
#include "failure.hpp"
#include "line_wait.hpp"
#include "trace.hpp"

#include <algorithm>
#include <cstring>

namespace boardlink {

static_assert(WRITE_BURST_CHUNK == COMMAND_PAYLOAD_MAX);
static_assert(READ_BURST_CHUNK <= ANSWER_PAYLOAD_MAX);

namespace {

void set_header(command_record& command, uint8_t id, uint8_t address, std::size_t length) {
    command.id = id;
    command.len_msb = static_cast<uint8_t>(length >> 8U);
    command.len_lsb = static_cast<uint8_t>(length & 0xFFU);
    command.address = address;
}

std::size_t payload_length(const answer_record& answer) {
    return record_length(answer.len_msb, answer.len_lsb);
}

// An answer of the wrong length is another command's (late, or duplicated):
// it is refused, and the line settled as after a time-out, since the
// command's own answer may still be on its way.
int refuse_length(link_cell& link, FILE* trace, std::size_t carried, std::size_t asked) {
    if (carried < asked) {
        failure_set(LINK_FAILURE_MALFORMED, "the answer carries %zu of the %zu bytes asked for",
                    carried, asked);
    } else {
        failure_set(LINK_FAILURE_MALFORMED, "the answer carries %zu bytes, not the %zu asked for",
                    carried, asked);
    }
    return exchange_settle_refused(link, trace);
}

// The payload an answer to `command` carries: -1 where its letter implies
// nothing, -2 for "any" (a padding board's write or settings read).
long implied_length(const command_record& command, bool padded) {
    const uint8_t id = command.id;
    const bool write = id == CMD_WRITE_SETTINGS || id == CMD_WRITE_REGISTER ||
                       id == WRITE_BURST_LETTERS.single || id == WRITE_BURST_LETTERS.first ||
                       id == WRITE_BURST_LETTERS.middle || id == WRITE_BURST_LETTERS.last;
    const bool burst_read = id == READ_BURST_LETTERS.single || id == READ_BURST_LETTERS.first ||
                            id == READ_BURST_LETTERS.middle || id == READ_BURST_LETTERS.last;
    if (write || id == CMD_READ_SETTINGS) {
        if (padded) {
            return -2;
        }
        return write ? 0 : static_cast<long>(SETTINGS_BLOCK_LENGTH);
    }
    if (id == CMD_READ_REGISTER) {
        return 1;
    }
    if (burst_read && record_length(command.len_msb, command.len_lsb) == 2) {
        return record_length(command.payload[0], command.payload[1]);
    }
    return -1;
}

// One exchange of a transfer, with the opt-in status check. That status 1
// means done is assumed from the settings read, the only command whose
// status is specified; boards that answer otherwise leave the check off.
int transfer_exchange(link_cell& link, const exchange_rules& rules, const command_record& command,
                      answer_record& answer) {
    if (serial_exchange(link, rules, command, &answer) != 0) {
        return -1;
    }
    if (rules.status_check && answer.status != LINK_STATUS_DONE) {
        failure_set(LINK_FAILURE_REFUSED, "status %u", answer.status);
        return exchange_settle_refused(link, rules.trace);
    }
    return 0;
}

// The letter of the chunk that starts at `offset` of a burst of `size` bytes.
uint8_t chunk_letter(const burst_letters& letters, std::size_t offset, std::size_t size,
                     std::size_t chunk) {
    const bool is_first = offset == 0;
    const bool is_last = size - offset <= chunk;
    if (is_first && is_last) {
        return letters.single;
    }
    if (is_first) {
        return letters.first;
    }
    return is_last ? letters.last : letters.middle;
}

// Marks the link as in a burst for the scope's life.
class burst_scope {
  public:
    explicit burst_scope(link_cell& link) : link_(link) { link_.in_burst = 1; }
    ~burst_scope() { link_.in_burst = 0; }
    burst_scope(const burst_scope&) = delete;
    burst_scope& operator=(const burst_scope&) = delete;

  private:
    link_cell& link_;
};

// One burst, either way: its chunks in order under both locks. Writing
// sends `from`; reading fills `into` (the other is null).
int run_burst(link_handle handle, uint8_t address, const uint8_t* from, uint8_t* into,
              uint16_t size) {
    const bool writing = from != nullptr;
    const burst_letters& letters = writing ? WRITE_BURST_LETTERS : READ_BURST_LETTERS;
    const std::size_t chunk = writing ? WRITE_BURST_CHUNK : READ_BURST_CHUNK;
    if (size == 0) {
        return failure_set(LINK_FAILURE_ARGUMENT, "a burst of 0 bytes");
    }
    const exchange_rules rules = rules_for(*handle);
    const exchange_guard locks(*handle, rules);
    if (!locks.may_go_ahead()) {
        return -1;
    }
    const burst_scope burst(*handle);
    command_record command{};
    answer_record answer{};
    int64_t longest = 0; // the longest round trip of a chunk
    for (std::size_t offset = 0; offset < size; offset += chunk) {
        const std::size_t count = std::min<std::size_t>(chunk, size - offset);
        const uint8_t letter = chunk_letter(letters, offset, size, chunk);
        if (writing) {
            set_header(command, letter, address, count);
            std::memcpy(command.payload, from + offset, count);
        } else {
            // A read chunk asks for its byte count, big-endian.
            set_header(command, letter, address, 2);
            command.payload[0] = static_cast<uint8_t>(count >> 8U);
            command.payload[1] = static_cast<uint8_t>(count & 0xFFU);
        }
        const int64_t sent = clock_now_ns();
        if (transfer_exchange(*handle, rules, command, answer) != 0) {
            return -1;
        }
        longest = std::max(longest, clock_now_ns() - sent);
        if (writing) {
            if (transfer_check_length(*handle, rules, command, answer) != 0) {
                return -1;
            }
            continue;
        }
        // Bytes that never came, or another chunk's, are not handed on as data.
        if (payload_length(answer) != count) {
            return refuse_length(*handle, rules.trace, payload_length(answer), count);
        }
        std::memcpy(into + offset, answer.payload, count);
    }
    // A copy that came one chunk late shifted every chunk after it, and the
    // last one's own answer is still to come: the line must stay quiet.
    if (size <= chunk) {
        return 0;
    }
    if (exchange_end_run(*handle, rules, longest) != 0) {
        return -1;
    }
    // Quiet after the burst: the held run's release need not wait again.
    handle->run_answers = 0;
    handle->run_longest_ns = 0;
    return 0;
}

} // namespace

int transfer_check_length(link_cell& link, const exchange_rules& rules,
                          const command_record& command, const answer_record& answer) {
    const long implied = implied_length(command, rules.padded_answers);
    const std::size_t carried = payload_length(answer);
    if (implied < 0 || carried == static_cast<std::size_t>(implied)) {
        return 0;
    }
    if (implied == 0) {
        failure_set(LINK_FAILURE_MALFORMED,
                    "the answer carries %zu bytes, where a write's carries none", carried);
        return exchange_settle_refused(link, rules.trace);
    }
    return refuse_length(link, rules.trace, carried, static_cast<std::size_t>(implied));
}

int serial_write_register(link_handle handle, uint8_t address, uint8_t value) {
    if (handle == nullptr) {
        return failure_set(LINK_FAILURE_ARGUMENT, "a null handle");
    }
    command_record command{};
    set_header(command, CMD_WRITE_REGISTER, address, 1);
    command.payload[0] = value;
    answer_record answer{};
    const exchange_rules rules = rules_for(*handle);
    const exchange_guard locks(*handle, rules);
    if (!locks.may_go_ahead() || transfer_exchange(*handle, rules, command, answer) != 0) {
        return -1;
    }
    return transfer_check_length(*handle, rules, command, answer);
}

int serial_read_register(link_handle handle, uint8_t address, uint8_t* value) {
    if (handle == nullptr || value == nullptr) {
        return failure_set(LINK_FAILURE_ARGUMENT, "a null argument");
    }
    command_record command{};
    set_header(command, CMD_READ_REGISTER, address, 1);
    answer_record answer{};
    const exchange_rules rules = rules_for(*handle);
    const exchange_guard locks(*handle, rules);
    if (!locks.may_go_ahead() || transfer_exchange(*handle, rules, command, answer) != 0) {
        return -1;
    }
    // An answer without a byte holds no value; one with more is another
    // command's (a burst's late answer).
    if (payload_length(answer) == 0) {
        failure_set(LINK_FAILURE_MALFORMED, "the answer carries no register value");
        return exchange_settle_refused(*handle, rules.trace);
    }
    if (payload_length(answer) != 1) {
        return refuse_length(*handle, rules.trace, payload_length(answer), 1);
    }
    *value = answer.payload[0];
    return 0;
}

int serial_write_burst(link_handle handle, uint8_t address, const uint8_t* data, uint16_t size) {
    if (handle == nullptr || data == nullptr) {
        return failure_set(LINK_FAILURE_ARGUMENT, "a null argument");
    }
    return run_burst(handle, address, data, nullptr, size);
}

int serial_read_burst(link_handle handle, uint8_t address, uint8_t* data, uint16_t size) {
    if (handle == nullptr || data == nullptr) {
        return failure_set(LINK_FAILURE_ARGUMENT, "a null argument");
    }
    return run_burst(handle, address, nullptr, data, size);
}

} // namespace boardlink
