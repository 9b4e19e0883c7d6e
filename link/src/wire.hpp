// SPDX-License-Identifier: MIT
// The records as they cross the line: sizes, layout, chunk sizes and letters,
// beyond what link.h publishes. The library's own, not installed.
//
// A command travels as its 4 header bytes followed by its payload; an answer
// has the same shape with a status byte in place of the address.
#pragma once

#include <boardlink/link.h>

#include <cstddef>
#include <cstdint>

// The library's own names live in this namespace, so that they never meet a
// program's: the codec's buffers, the serial operations, the helpers.
namespace boardlink {

// The records and command letters are the public interface's (link.h).
constexpr std::size_t RECORD_HEADER_SIZE = 4;
constexpr std::size_t COMMAND_PAYLOAD_MAX = sizeof(command_record::payload);
constexpr std::size_t ANSWER_PAYLOAD_MAX = sizeof(answer_record::payload);
static_assert(COMMAND_PAYLOAD_MAX == LINK_COMMAND_PAYLOAD_MAX &&
              ANSWER_PAYLOAD_MAX == LINK_ANSWER_PAYLOAD_MAX);
static_assert(COMMAND_PAYLOAD_MAX == 600 && ANSWER_PAYLOAD_MAX == 1728);

// The settings block that a settings read's answer carries.
constexpr std::size_t SETTINGS_BLOCK_LENGTH = 4;

// A burst longer than one chunk travels as several, cut at these sizes.
constexpr std::size_t WRITE_BURST_CHUNK = 600; // data bytes per burst-write chunk
constexpr std::size_t READ_BURST_CHUNK = 900;  // data bytes per burst-read chunk

static_assert(sizeof(command_record) == 604);
static_assert(offsetof(command_record, id) == 0);
static_assert(offsetof(command_record, len_msb) == 1);
static_assert(offsetof(command_record, len_lsb) == 2);
static_assert(offsetof(command_record, address) == 3);
static_assert(offsetof(command_record, payload) == 4);
static_assert(sizeof(answer_record) == 1732);
static_assert(offsetof(answer_record, id) == 0);
static_assert(offsetof(answer_record, len_msb) == 1);
static_assert(offsetof(answer_record, len_lsb) == 2);
static_assert(offsetof(answer_record, status) == 3);
static_assert(offsetof(answer_record, payload) == 4);

// A burst's chunk letters: one chunk alone, or a first, middles and a last.
struct burst_letters {
    uint8_t single;
    uint8_t first;
    uint8_t middle;
    uint8_t last;
};

constexpr burst_letters WRITE_BURST_LETTERS{CMD_WRITE_BURST_SINGLE, CMD_WRITE_BURST_FIRST,
                                            CMD_WRITE_BURST_MIDDLE, CMD_WRITE_BURST_LAST};
constexpr burst_letters READ_BURST_LETTERS{CMD_READ_BURST_SINGLE, CMD_READ_BURST_FIRST,
                                           CMD_READ_BURST_MIDDLE, CMD_READ_BURST_LAST};

// 1 for the answer letters '0', '1', 'a' to 'j' and 'l' to 'z'; 0 otherwise.
constexpr int answer_id_valid(uint8_t id) {
    const bool settings = id == '0' || id == '1';
    const bool letter = id >= 'a' && id <= 'z' && id != 'k';
    return (settings || letter) ? 1 : 0;
}

// Payload length of a record header.
inline unsigned record_length(uint8_t len_msb, uint8_t len_lsb) {
    return link_record_length(len_msb, len_lsb);
}

} // namespace boardlink
