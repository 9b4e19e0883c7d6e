// SPDX-License-Identifier: MIT
// The SLIP codec of the board link, and the records' sizes and layout: the
// library's own, not installed.
//
// A command travels as its 4 header bytes followed by its payload; an answer
// has the same shape with a status byte in place of the address. Each record
// crosses the line as one SLIP frame: END, the escaped bytes, END.
//
// The codec keeps process-wide state (one transmit buffer, one receive buffer
// and the decoder flags), so one process has one frame in flight at a time.
// The link layer drives it under its lock.
#pragma once

#include <boardlink/link.h>

#include <array>
#include <cstddef>
#include <cstdint>

// The library's own names live in this namespace, so that they never meet a
// program's: the codec's buffers, the serial operations, the helpers.
namespace boardlink {

// The records and command letters are the public interface's (link.h).
constexpr std::size_t RECORD_HEADER_SIZE = 4;
constexpr std::size_t COMMAND_PAYLOAD_MAX = sizeof(command_record::payload);
constexpr std::size_t ANSWER_PAYLOAD_MAX = sizeof(answer_record::payload);
static_assert(COMMAND_PAYLOAD_MAX == 600 && ANSWER_PAYLOAD_MAX == 1728);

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

// SLIP bytes on the line.
constexpr uint8_t SLIP_END = 0xC0;     // opens and closes every frame
constexpr uint8_t SLIP_ESC = 0xDB;     // starts a two-byte escape
constexpr uint8_t SLIP_ESC_END = 0xDC; // ESC ESC_END stands for a data END
constexpr uint8_t SLIP_ESC_ESC = 0xDD; // ESC ESC_ESC stands for a data ESC

constexpr std::size_t SLIP_BUFFER_SIZE = 4096;

// Codec state, process-wide, all zero at start.
extern std::array<uint8_t, SLIP_BUFFER_SIZE> tx_buffer; // the last encoded frame
extern std::array<uint8_t, SLIP_BUFFER_SIZE> rx_buffer; // decoded bytes from index 0
extern int32_t rx_length;      // decoded bytes stored so far (next write index)
extern uint8_t rx_escape;      // the previous byte was ESC
extern uint8_t rx_frame_ready; // a frame has been completed

// Encodes `length` bytes at `data` as one frame into tx_buffer and returns the
// frame's size in bytes. An input whose frame would not fit into tx_buffer, a
// negative length or a null pointer with a non-zero length is refused: nothing
// is written and the result is 0.
int slip_encode(const uint8_t* data, int length);

// Feeds one received byte (0 to 255) to the decoder. A frame is complete at an
// END that follows at least one stored byte; bytes after it are stored behind
// it until slip_take_frame. A frame that outgrows rx_buffer is discarded whole
// and decoding starts again after the next END.
void slip_decode_byte(int byte);

// Feeds `size` bytes, exactly as slip_decode_byte on each in turn would, but
// stores runs of plain bytes at once.
void slip_decode_bytes(const uint8_t* data, std::size_t size);

// Returns 1 and resets the decoder when a frame is complete, 0 otherwise. After
// a 1 the frame stays in rx_buffer from index 0 until the next byte is stored.
int slip_take_frame();

// Drops whatever the decoder has collected.
void slip_reset();

// 1 for the answer letters '0', '1', 'a' to 'j' and 'l' to 'z'; 0 otherwise.
int answer_id_valid(uint8_t id);

// Payload length of a record header.
constexpr unsigned record_length(uint8_t len_msb, uint8_t len_lsb) {
    return static_cast<unsigned>(len_msb) * 256U + len_lsb;
}

} // namespace boardlink
