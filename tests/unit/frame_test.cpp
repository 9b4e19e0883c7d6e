// SPDX-License-Identifier: MIT
#include "frame.hpp"

#include <gtest/gtest.h>
#include <optional>
#include <vector>

using namespace boardlink;

namespace {

using bytes = std::vector<uint8_t>;

// Drives the SLIP encoder, the decoder and answer_id_valid through tables and hand-fed bytes. The
// codec object is shared by the tests and keeps its state between calls, so encode and decode copy
// results out of its buffers, and decoding starts from slip_reset or slip_codec_clear. A refused
// encode has size 0 and comes back as an empty vector, distinct from an empty input's two END
// bytes.
bytes encode(const bytes& input) {
    const int size = slip_encode(input.data(), static_cast<int>(input.size()));
    return bytes(codec.tx_buffer.begin(), codec.tx_buffer.begin() + size);
}

// Feeds the bytes; returns the frame taken, or nothing when none completed.
std::optional<bytes> decode(const bytes& input) {
    // Without the reset, a pending escape or a half-stored frame from an earlier test would run
    // into this input.
    slip_reset();
    for (const uint8_t b : input) {
        slip_decode_byte(b);
    }
    // Read before the take, so the copy below does not depend on what taking a frame does to the
    // length. The bytes themselves are still in rx_buffer afterwards.
    const int32_t length = codec.rx_frame_length;
    if (slip_take_frame() == 0) {
        return std::nullopt;
    }
    return bytes(codec.rx_buffer.begin(), codec.rx_buffer.begin() + length);
}

struct encode_case {
    bytes input;
    bytes frame;
};

TEST(SlipEncode, EscapesAndFramesEachInput) {
    // 0xDC and 0xDD have a meaning just behind an ESC, so on their own they pass unescaped, as the
    // last row shows.
    const std::vector<encode_case> cases = {
        {{}, {0xC0, 0xC0}},
        {{0xC0}, {0xC0, 0xDB, 0xDC, 0xC0}},
        {{0xDB}, {0xC0, 0xDB, 0xDD, 0xC0}},
        {{0x31, 0x00, 0x00, 0x00}, {0xC0, 0x31, 0x00, 0x00, 0x00, 0xC0}},
        {{0xDC, 0xDD, 0xC0, 0xDB}, {0xC0, 0xDC, 0xDD, 0xDB, 0xDC, 0xDB, 0xDD, 0xC0}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(encode(c.input), c.frame);
    }
}

TEST(SlipEncode, RefusesWhatCannotFitAndKeepsTheBufferIntact) {
    codec.tx_buffer.fill(0x55);
    const bytes all_ends(2047, 0xC0); // 4096 bytes encoded: fits exactly
    EXPECT_EQ(slip_encode(all_ends.data(), 2047), 4096);

    codec.tx_buffer.fill(0x55);
    const bytes one_more(2048, 0xC0); // 4098 bytes encoded
    EXPECT_EQ(slip_encode(one_more.data(), 2048), 0);
    const bytes plain(4095, 0x41); // no escapes: 4094 bytes fit exactly
    EXPECT_EQ(slip_encode(plain.data(), 4094), 4096);
    // Laid after the last encode that succeeds, so the loop below covers the three refusals that
    // follow. 4095 plain bytes and two ENDs make 4097, one more than the buffer holds.
    codec.tx_buffer.fill(0x55);
    EXPECT_EQ(slip_encode(plain.data(), 4095), 0);
    EXPECT_EQ(slip_encode(plain.data(), -1), 0);
    EXPECT_EQ(slip_encode(nullptr, 3), 0);
    for (const uint8_t b : codec.tx_buffer) {
        ASSERT_EQ(b, 0x55);
    }
}

struct decode_case {
    const char* name;
    bytes input;
    std::optional<bytes> frame;
};

TEST(SlipDecode, CompletesFramesAsTheLineDelivers) {
    // nullopt means that no frame became ready. Two ENDs in a row give none, which is why the
    // encoder's leading END costs nothing. A wrong byte after ESC is swallowed together with the
    // ESC, even when it is an END, and then the frame stays open.
    const std::vector<decode_case> cases = {
        {"empty frames", {0xC0, 0xC0}, std::nullopt},
        {"plain frame", {0xC0, 0x31, 0x00, 0x04, 0x01, 0xC0}, bytes{0x31, 0x00, 0x04, 0x01}},
        {"escaped END", {0xC0, 0x31, 0xDB, 0xDC, 0xC0}, bytes{0x31, 0xC0}},
        {"escaped ESC", {0x31, 0xDB, 0xDD, 0xC0}, bytes{0x31, 0xDB}},
        {"bad escape loses a byte", {0x31, 0xDB, 0x41, 0xC0}, bytes{0x31}},
        {"END after ESC is dropped", {0x31, 0xDB, 0xC0}, std::nullopt},
        {"no closing END", {0xC0, 0x31, 0x32}, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decode(c.input), c.frame) << c.name;
    }
}

TEST(SlipDecode, StoresBehindACompletedFrameUntilItIsTaken) {
    slip_reset();
    for (const uint8_t b : bytes{0x31, 0x32, 0x33, 0x34, 0x35, 0xC0, 0x32}) {
        slip_decode_byte(b);
    }
    EXPECT_EQ(codec.rx_length, 6);
    EXPECT_EQ(codec.rx_buffer[5], 0x32);
    EXPECT_EQ(codec.rx_frame_length, 5);
    slip_decode_byte(0xC0); // sets the flag again; the frame stays the first one
    EXPECT_EQ(codec.rx_frame_length, 5);
    // The flag does not count: two ENDs came, yet one take clears it. Taking also drops the stored
    // 0x32, so the next byte lands at index 0.
    EXPECT_EQ(slip_take_frame(), 1);
    EXPECT_EQ(slip_take_frame(), 0);
    slip_decode_byte(0x61);
    EXPECT_EQ(codec.rx_length, 1);
    EXPECT_EQ(codec.rx_buffer[0], 0x61);
}

TEST(SlipDecode, DiscardsAnOversizedFrameWholeAndResumesAfterItsEnd) {
    bytes input(5000, 0x41);
    input.push_back(0xC0);
    input.insert(input.end(), {0x31, 0x00, 0xC0});
    EXPECT_EQ(decode(input), (bytes{0x31, 0x00}));

    // The END is not stored, so a frame may use the whole buffer.
    bytes exact(SLIP_BUFFER_SIZE, 0x42);
    exact.push_back(0xC0);
    EXPECT_EQ(decode(exact), bytes(SLIP_BUFFER_SIZE, 0x42));

    bytes over_by_one(SLIP_BUFFER_SIZE + 1, 0x42);
    over_by_one.push_back(0xC0);
    EXPECT_EQ(decode(over_by_one), std::nullopt);
}

TEST(SlipDecode, KeepsACompletedFrameWhenTrailingBytesFillTheBuffer) {
    bytes input{0x31, 0x00, 0xC0};
    input.insert(input.end(), 5000, 0x41);
    EXPECT_EQ(decode(input), (bytes{0x31, 0x00}));
}

struct decoder_state {
    bytes stored;
    int32_t frame_length;
    uint8_t escape;
    uint8_t ready;
    uint8_t overflow;
    bool operator==(const decoder_state&) const = default;
};

// Bytes past rx_length are leftovers and stay out of the comparison.
decoder_state snapshot() {
    return {bytes(codec.rx_buffer.begin(), codec.rx_buffer.begin() + codec.rx_length),
            codec.rx_frame_length, codec.rx_escape, codec.rx_frame_ready, codec.rx_overflow};
}

TEST(SlipDecode, BulkFeedingMatchesFeedingByteByByte) {
    // The first input ends in the middle of an escape. In pieces of 3 it also splits the pair
    // 0xDB, 0xDC, so the escape state has to survive from one call to the next.
    std::vector<bytes> inputs = {
        {0xC0, 0x31, 0xDB, 0xDC, 0xDB, 0xDD, 0xDB, 0x41, 0x32, 0xC0, 0x33, 0xDB},
        {0x31, 0xDB, 0xC0, 0xC0, 0xC0, 0x34, 0xC0, 0x35},
    };
    bytes oversized(5000, 0x41);
    oversized.insert(oversized.end(), {0xC0, 0x31, 0xC0});
    inputs.push_back(oversized);
    bytes full_then_more{0x31, 0xC0};
    full_then_more.insert(full_then_more.end(), 5000, 0x42);
    inputs.push_back(full_then_more);
    bytes mixed;
    for (int i = 0; i < 9000; ++i) {
        // 251 is prime and does not divide 7919, so an END falls on each multiple of 251. The
        // other bytes step by 31 and bring further ENDs and ESCs.
        mixed.push_back(static_cast<uint8_t>((i * 7919) % 251 == 0 ? 0xC0 : (i * 31) % 256));
    }
    inputs.push_back(mixed);
    for (const auto& input : inputs) {
        for (const std::size_t piece :
             {std::size_t{1}, std::size_t{3}, std::size_t{64}, std::size_t{4096}, input.size()}) {
            slip_codec_clear();
            for (const uint8_t b : input) {
                slip_decode_byte(b);
            }
            const decoder_state expected = snapshot();
            slip_codec_clear();
            for (std::size_t at = 0; at < input.size(); at += piece) {
                slip_decode_bytes(input.data() + at, std::min(piece, input.size() - at));
            }
            EXPECT_TRUE(snapshot() == expected) << input.size() << " in pieces of " << piece;
        }
    }
}

TEST(SlipCodec, DecodesWhatItEncodes) {
    bytes input;
    for (int i = 0; i < 1732; ++i) {
        input.push_back(static_cast<uint8_t>(i * 37 + 11)); // every byte value, ENDs and ESCs
    }
    const bytes frame = encode(input);
    EXPECT_EQ(decode(frame), input);
}

TEST(AnswerIdValid, AcceptsOnlyAnswerLetters) {
    // The rows probe both edges of each accepted run, and the gap at 'k'.
    const std::vector<std::pair<uint8_t, int>> boundaries = {
        {'/', 0}, {'0', 1}, {'1', 1}, {'2', 0}, {'`', 0}, {'a', 1},  {'j', 1},
        {'k', 0}, {'l', 1}, {'z', 1}, {'{', 0}, {'A', 0}, {0x00, 0}, {0xFF, 0},
    };
    for (const auto& [id, valid] : boundaries) {
        EXPECT_EQ(answer_id_valid(id), valid) << static_cast<int>(id);
    }
}

} // namespace
