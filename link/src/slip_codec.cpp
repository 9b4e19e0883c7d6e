// SPDX-License-Identifier: MIT
#include "slip_codec.hpp"

#include <cstring>

namespace boardlink {

slip_codec codec{};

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
void store_run(slip_codec& coder, const uint8_t* data, std::size_t size) {
    const auto space = coder.rx_buffer.size() - static_cast<std::size_t>(coder.rx_length);
    const std::size_t stored = size < space ? size : space;
    std::memcpy(coder.rx_buffer.data() + coder.rx_length, data, stored);
    coder.rx_length += static_cast<int32_t>(stored);
    if (stored < size && coder.rx_frame_ready == 0) {
        coder.rx_overflow = 1;
    }
}

void store(slip_codec& coder, uint8_t byte) {
    store_run(coder, &byte, 1);
}

} // namespace

std::size_t slip_encode_into(const uint8_t* data, std::size_t count, uint8_t* frame,
                             std::size_t room) {
    if (frame == nullptr || (data == nullptr && count > 0)) {
        return 0;
    }
    // Every byte may double: only long inputs need the exact count.
    if (2 * count + 2 > room && encoded_size(data, count) > room) {
        return 0;
    }
    std::size_t out = 0;
    frame[out++] = SLIP_END;
    for (std::size_t i = 0; i < count; ++i) {
        const uint8_t byte = data[i];
        if (byte == SLIP_END) {
            frame[out++] = SLIP_ESC;
            frame[out++] = SLIP_ESC_END;
        } else if (byte == SLIP_ESC) {
            frame[out++] = SLIP_ESC;
            frame[out++] = SLIP_ESC_ESC;
        } else {
            frame[out++] = byte;
        }
    }
    frame[out++] = SLIP_END;
    return out;
}

int slip_encode(slip_codec& coder, const uint8_t* data, int length) {
    if (length < 0) {
        return 0;
    }
    return static_cast<int>(slip_encode_into(data, static_cast<std::size_t>(length),
                                             coder.tx_buffer.data(), coder.tx_buffer.size()));
}

slip_frame slip_frame_view(const slip_codec& coder) {
    return {coder.rx_buffer.data(), static_cast<std::size_t>(coder.rx_frame_length)};
}

void slip_decode_byte(slip_codec& coder, int byte) {
    const auto b = static_cast<uint8_t>(byte);
    if (coder.rx_escape != 0) {
        coder.rx_escape = 0;
        if (b == SLIP_ESC_END) {
            store(coder, SLIP_END);
        } else if (b == SLIP_ESC_ESC) {
            store(coder, SLIP_ESC);
        }
        // Any other byte after ESC, END included, is lost.
        return;
    }
    if (b == SLIP_END) {
        if (coder.rx_overflow != 0) {
            coder.rx_overflow = 0;
            coder.rx_length = 0;
        } else if (coder.rx_length > 0 && coder.rx_frame_ready == 0) {
            coder.rx_frame_ready = 1;
            coder.rx_frame_length = coder.rx_length;
        }
        return;
    }
    if (b == SLIP_ESC) {
        coder.rx_escape = 1;
        return;
    }
    store(coder, b);
}

namespace {

// Feeds bytes from `data` on, stopping after the byte that completes a frame
// when `stop_at_frame`: the number taken.
std::size_t decode_run(slip_codec& coder, const uint8_t* data, std::size_t size,
                       bool stop_at_frame) {
    std::size_t next = 0;
    while (next < size && !(stop_at_frame && coder.rx_frame_ready != 0)) {
        if (coder.rx_escape != 0 || needs_escape(data[next])) {
            slip_decode_byte(coder, data[next++]);
            continue;
        }
        const std::size_t plain = plain_run(data + next, size - next);
        store_run(coder, data + next, plain);
        next += plain;
    }
    return next;
}

} // namespace

void slip_decode_bytes(slip_codec& coder, const uint8_t* data, std::size_t size) {
    (void)decode_run(coder, data, size, false);
}

std::size_t slip_decode_until_frame(slip_codec& coder, const uint8_t* data, std::size_t size) {
    return decode_run(coder, data, size, true);
}

int slip_take_frame(slip_codec& coder) {
    if (coder.rx_frame_ready == 0) {
        return 0;
    }
    slip_reset(coder);
    return 1;
}

void slip_reset(slip_codec& coder) {
    coder.rx_length = 0;
    coder.rx_escape = 0;
    coder.rx_frame_ready = 0;
    coder.rx_overflow = 0;
}

void slip_codec_clear() {
    codec = slip_codec{};
}

// The process's codec, for the callers that name none.
int slip_encode(const uint8_t* data, int length) {
    return slip_encode(codec, data, length);
}
void slip_decode_byte(int byte) {
    slip_decode_byte(codec, byte);
}
void slip_decode_bytes(const uint8_t* data, std::size_t size) {
    slip_decode_bytes(codec, data, size);
}
std::size_t slip_decode_until_frame(const uint8_t* data, std::size_t size) {
    return slip_decode_until_frame(codec, data, size);
}
int slip_take_frame() {
    return slip_take_frame(codec);
}
void slip_reset() {
    slip_reset(codec);
}

} // namespace boardlink
