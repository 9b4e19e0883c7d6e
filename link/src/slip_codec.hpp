// SPDX-License-Identifier: MIT
// The SLIP codec of the board link: the library's own, not installed.
//
// Each record crosses the line as one SLIP frame: END, the escaped bytes, END.
// A codec is a value (a transmit buffer, a receive buffer and the decoder
// flags): each link handle decodes with its own, so handles exchange at
// once, each with its own frame in flight, and frames its commands with
// slip_encode_into into a buffer of the call's own. The functions without a codec act on the
// process's one (`codec`), as the wire format's first hosts did: for the
// tests, the fuzzers and the emulator.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace boardlink {

// SLIP bytes on the line.
constexpr uint8_t SLIP_END = 0xC0;     // opens and closes every frame
constexpr uint8_t SLIP_ESC = 0xDB;     // starts a two-byte escape
constexpr uint8_t SLIP_ESC_END = 0xDC; // ESC ESC_END stands for a data END
constexpr uint8_t SLIP_ESC_ESC = 0xDD; // ESC ESC_ESC stands for a data ESC

constexpr std::size_t SLIP_BUFFER_SIZE = 4096;

// The codec's state, all zero at start.
struct slip_codec {
    std::array<uint8_t, SLIP_BUFFER_SIZE> tx_buffer; // the last encoded frame
    std::array<uint8_t, SLIP_BUFFER_SIZE> rx_buffer; // decoded bytes from index 0
    int32_t rx_length;      // decoded bytes stored so far (next write index)
    uint8_t rx_escape;      // the previous byte was ESC
    uint8_t rx_frame_ready; // a frame has been completed
    // Beyond the wire format's names:
    uint8_t rx_overflow;     // the frame being collected outgrew rx_buffer
    int32_t rx_frame_length; // length of the frame last completed
};

// The process's codec, for the functions that name none.
extern slip_codec codec;

// The frame slip_take_frame last completed, as the link reads it: the
// link reads no field of a codec but through this view.
struct slip_frame {
    const uint8_t* data;
    std::size_t length;
};
slip_frame slip_frame_view(const slip_codec& coder);

// Encodes `count` bytes at `data` as one frame into `frame` (`room` bytes):
// the frame's size, or 0, writing nothing, when it would not fit (or for a
// null pointer with bytes to encode). slip_encode is this into tx_buffer.
std::size_t slip_encode_into(const uint8_t* data, std::size_t count, uint8_t* frame,
                             std::size_t room);

int slip_encode(slip_codec& coder, const uint8_t* data, int length);
void slip_decode_byte(slip_codec& coder, int byte);
void slip_decode_bytes(slip_codec& coder, const uint8_t* data, std::size_t size);
std::size_t slip_decode_until_frame(slip_codec& coder, const uint8_t* data, std::size_t size);
int slip_take_frame(slip_codec& coder);
void slip_reset(slip_codec& coder);

// Encodes `length` bytes at `data` as one frame into codec.tx_buffer and
// returns the frame's size in bytes. An input whose frame would not fit into
// tx_buffer, a negative length or a null pointer with a non-zero length is
// refused: nothing is written and the result is 0.
int slip_encode(const uint8_t* data, int length);

// Feeds one received byte (0 to 255) to the decoder. A frame is complete at an
// END that follows at least one stored byte; bytes after it are stored behind
// it until slip_take_frame. A frame that outgrows rx_buffer is discarded whole
// and decoding starts again after the next END.
void slip_decode_byte(int byte);

// Feeds `size` bytes, exactly as slip_decode_byte on each in turn would, but
// stores runs of plain bytes at once.
void slip_decode_bytes(const uint8_t* data, std::size_t size);

// The same, stopping right after the byte that completes a frame: the
// number of bytes taken, `size` when none completed one. What follows in
// the same read is the caller's to look at.
std::size_t slip_decode_until_frame(const uint8_t* data, std::size_t size);

// Returns 1 and resets the decoder when a frame is complete, 0 otherwise. After
// a 1 the frame stays in rx_buffer from index 0 until the next byte is stored.
int slip_take_frame();

// Drops whatever the decoder has collected.
void slip_reset();

// The codec as at start, both buffers cleared too: for tests and fuzzers.
void slip_codec_clear();

} // namespace boardlink
