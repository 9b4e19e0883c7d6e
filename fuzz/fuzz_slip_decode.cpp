// Arbitrary bytes into the decoder: nothing is stored past rx_buffer, a taken
// frame is never longer than the buffer, and whatever is encoded decodes back.
#include "frame.hpp"

#include <cstdlib>
#include <cstring>

namespace {

void check(bool condition) {
    if (!condition) {
        abort();
    }
}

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
        check(rx_length >= 0 && rx_length <= static_cast<int32_t>(SLIP_BUFFER_SIZE));
        // Take frames now and then, as a receiver between reads does.
        if (data[i] % 5 == 0 && slip_take_frame() == 1) {
            check(rx_frame_length > 0 && rx_frame_length <= static_cast<int32_t>(SLIP_BUFFER_SIZE));
        }
    }

    const int encoded = slip_encode(data, static_cast<int>(size));
    const std::size_t expected = size + 2 + escapes_in(data, size);
    if (expected > SLIP_BUFFER_SIZE) {
        check(encoded == 0);
        return 0;
    }
    check(encoded == static_cast<int>(expected));
    slip_reset();
    for (int i = 0; i < encoded; ++i) {
        slip_decode_byte(tx_buffer[static_cast<std::size_t>(i)]);
    }
    const int32_t length = rx_frame_length;
    const int taken = slip_take_frame();
    if (size == 0) {
        check(taken == 0);
        return 0;
    }
    check(taken == 1 && length == static_cast<int32_t>(size));
    check(std::memcmp(rx_buffer.data(), data, size) == 0);
    return 0;
}
