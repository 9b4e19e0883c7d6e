// SPDX-License-Identifier: MIT
#include "frame_state.hpp"

#include <cstring>

namespace boardlink {

std::array<uint8_t, SLIP_BUFFER_SIZE> tx_buffer{};
std::array<uint8_t, SLIP_BUFFER_SIZE> rx_buffer{};
int32_t rx_length = 0;
uint8_t rx_escape = 0;
uint8_t rx_frame_ready = 0;
int32_t rx_frame_length = 0;
uint8_t rx_overflow = 0;

namespace {

bool needs_escape(uint8_t byte) {
    return byte == SLIP_END || byte == SLIP_ESC;
}

// Exact size of the frame for these bytes, both ENDs included.
std::size_t encoded_size(const uint8_t* data, std::size_t length) {
    std::size_t size = length + 2;
    for (std::size_t i = 0; i < length; ++i) {
        size += needs_escape(data[i]) ? 1 : 0;
    }
    return size;
}

// How many bytes from `data` on are neither END nor ESC. memchr is
// vectorised; the window keeps a line dense with specials from rescanning.
std::size_t plain_run(const uint8_t* data, std::size_t size) {
    constexpr std::size_t WINDOW = 128;
    std::size_t run = size < WINDOW ? size : WINDOW;
    for (const uint8_t special : {SLIP_ESC, SLIP_END}) {
        const auto* found = static_cast<const uint8_t*>(std::memchr(data, special, run));
        if (found != nullptr) {
            run = static_cast<std::size_t>(found - data);
        }
    }
    return run;
}

// Stores decoded bytes behind those already collected. Truncating a frame
// would hand on a damaged one, so a frame that outgrows the buffer is marked
// to be dropped whole at its END; behind a completed frame the excess is
// simply dropped, as it would be discarded anyway.
void store_run(const uint8_t* data, std::size_t size) {
    const auto space = rx_buffer.size() - static_cast<std::size_t>(rx_length);
    const std::size_t stored = size < space ? size : space;
    std::memcpy(rx_buffer.data() + rx_length, data, stored);
    rx_length += static_cast<int32_t>(stored);
    if (stored < size && rx_frame_ready == 0) {
        rx_overflow = 1;
    }
}

void store(uint8_t byte) {
    store_run(&byte, 1);
}

} // namespace

int slip_encode(const uint8_t* data, int length) {
    if (length < 0 || (data == nullptr && length > 0)) {
        return 0;
    }
    const auto count = static_cast<std::size_t>(length);
    // Every byte may double: only long inputs need the exact count.
    if (2 * count + 2 > tx_buffer.size() && encoded_size(data, count) > tx_buffer.size()) {
        return 0;
    }
    std::size_t out = 0;
    tx_buffer[out++] = SLIP_END;
    for (std::size_t i = 0; i < count; ++i) {
        const uint8_t byte = data[i];
        if (byte == SLIP_END) {
            tx_buffer[out++] = SLIP_ESC;
            tx_buffer[out++] = SLIP_ESC_END;
        } else if (byte == SLIP_ESC) {
            tx_buffer[out++] = SLIP_ESC;
            tx_buffer[out++] = SLIP_ESC_ESC;
        } else {
            tx_buffer[out++] = byte;
        }
    }
    tx_buffer[out++] = SLIP_END;
    return static_cast<int>(out);
}

void slip_decode_byte(int byte) {
    const auto b = static_cast<uint8_t>(byte);
    if (rx_escape != 0) {
        rx_escape = 0;
        if (b == SLIP_ESC_END) {
            store(SLIP_END);
        } else if (b == SLIP_ESC_ESC) {
            store(SLIP_ESC);
        }
        // Any other byte after ESC, END included, is lost.
        return;
    }
    if (b == SLIP_END) {
        if (rx_overflow != 0) {
            rx_overflow = 0;
            rx_length = 0;
        } else if (rx_length > 0 && rx_frame_ready == 0) {
            rx_frame_ready = 1;
            rx_frame_length = rx_length;
        }
        return;
    }
    if (b == SLIP_ESC) {
        rx_escape = 1;
        return;
    }
    store(b);
}

void slip_decode_bytes(const uint8_t* data, std::size_t size) {
    std::size_t next = 0;
    while (next < size) {
        if (rx_escape != 0 || needs_escape(data[next])) {
            slip_decode_byte(data[next++]);
            continue;
        }
        const std::size_t plain = plain_run(data + next, size - next);
        store_run(data + next, plain);
        next += plain;
    }
}

int slip_take_frame() {
    if (rx_frame_ready == 0) {
        return 0;
    }
    slip_reset();
    return 1;
}

void slip_reset() {
    rx_length = 0;
    rx_escape = 0;
    rx_frame_ready = 0;
    rx_overflow = 0;
}

int answer_id_valid(uint8_t id) {
    const bool settings = id == '0' || id == '1';
    const bool letter = id >= 'a' && id <= 'z' && id != 'k';
    return (settings || letter) ? 1 : 0;
}

} // namespace boardlink
