// SPDX-License-Identifier: MIT
// Arbitrary bytes into the decoder: nothing is stored past rx_buffer, a taken
// frame is never longer than the buffer, feeding in bulk ends in the same state
// as feeding byte by byte, and whatever is encoded decodes back.
#include "frame.hpp"
#include "fuzz_check.hpp"

#include <cstdlib>
#include <cstring>

using namespace boardlink;

namespace {

std::size_t escapes_in(const uint8_t* data, std::size_t size) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < size; ++i) {
        count += (data[i] == SLIP_END || data[i] == SLIP_ESC) ? 1 : 0;
    }
    return count;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    slip_reset();
    for (std::size_t i = 0; i < size; ++i) {
        slip_decode_byte(data[i]);
        check(codec.rx_length >= 0 && codec.rx_length <= static_cast<int32_t>(SLIP_BUFFER_SIZE));
        // Take frames now and then, as a receiver between reads does.
        if (data[i] % 5 == 0 && slip_take_frame() == 1) {
            check(codec.rx_frame_length > 0 &&
                  codec.rx_frame_length <= static_cast<int32_t>(SLIP_BUFFER_SIZE));
        }
    }

    // Bulk feeding, in pieces the input chooses, ends in the same state.
    slip_codec_clear();
    for (std::size_t i = 0; i < size; ++i) {
        slip_decode_byte(data[i]);
    }
    const auto reference_buffer = codec.rx_buffer;
    const int32_t reference_length = codec.rx_length;
    const int32_t reference_frame = codec.rx_frame_length;
    const uint8_t reference_flags[] = {codec.rx_escape, codec.rx_frame_ready, codec.rx_overflow};
    slip_codec_clear();
    const std::size_t piece = size > 0 ? 1 + data[0] % 97 : 1;
    for (std::size_t at = 0; at < size; at += piece) {
        slip_decode_bytes(data + at, size - at < piece ? size - at : piece);
    }
    check(codec.rx_length == reference_length && codec.rx_frame_length == reference_frame);
    check(codec.rx_escape == reference_flags[0] && codec.rx_frame_ready == reference_flags[1] &&
          codec.rx_overflow == reference_flags[2]);
    check(std::memcmp(codec.rx_buffer.data(), reference_buffer.data(),
                      static_cast<std::size_t>(reference_length)) == 0);

    const int encoded = slip_encode(data, static_cast<int>(size));
    const std::size_t expected = size + 2 + escapes_in(data, size);
    if (expected > SLIP_BUFFER_SIZE) {
        check(encoded == 0);
        return 0;
    }
    check(encoded == static_cast<int>(expected));
    slip_reset();
    for (int i = 0; i < encoded; ++i) {
        slip_decode_byte(codec.tx_buffer[static_cast<std::size_t>(i)]);
    }
    const int32_t length = codec.rx_frame_length;
    const int taken = slip_take_frame();
    if (size == 0) {
        check(taken == 0);
        return 0;
    }
    check(taken == 1 && length == static_cast<int32_t>(size));
    check(std::memcmp(codec.rx_buffer.data(), data, size) == 0);
    return 0;
}
