// SPDX-License-Identifier: MIT
// The emulated board's burst sequence checks, its decoder after a power loss,
// and the oracle with which the emulator judges what the host will make of an
// answer.
#include "board_model.hpp"
#include "frame_oracle.hpp"

#include "wire.hpp"
#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace boardlink;

namespace {

// Feeds hand-built command frames to the emulated board and checks the status it answers, the data
// it stores or returns, and the violations and abandoned bursts it records. frame_of turns a chunk
// into a raw frame, which sim_execute runs against a board whose state carries over from one frame
// to the next, so the order of the chunks is what a sequence case tests. The last two tests work
// on line bytes with their END marks instead: one asks sim_host_rejects for a verdict on a whole
// line, the other feeds a decoder byte by byte.
struct chunk {
    uint8_t letter;
    uint8_t address;
    unsigned count; // data bytes written, or asked for
};

// Builds a letter, a two-byte length, the address and then the body. For the four read letters the
// count itself is the body, so the length is 2 whatever is asked for; for other letters the count
// is the number of filler bytes. A count of 0, as for '1', gives a bare header.
std::vector<uint8_t> frame_of(const chunk& c) {
    const bool read = c.letter == 'p' || c.letter == 's' || c.letter == 't' || c.letter == 'u';
    std::vector<uint8_t> frame{c.letter, 0, 0, c.address};
    if (read) {
        // High byte first: a read of 900 bytes is sent as 0x03 0x84.
        frame.push_back(static_cast<uint8_t>(c.count >> 8U));
        frame.push_back(static_cast<uint8_t>(c.count & 0xFFU));
    } else {
        // Only the bytes added after the four of the header get the filler value.
        frame.resize(4 + c.count, 0x11);
    }
    // The length field leaves out the header, so 600 data bytes give 0x02 0x58. It can be filled
    // in only now that the body is complete.
    const std::size_t length = frame.size() - 4;
    frame[1] = static_cast<uint8_t>(length >> 8U);
    frame[2] = static_cast<uint8_t>(length & 0xFFU);
    return frame;
}

// One run of chunks on a fresh board. The violations and abandoned lists must match in full and in
// order, so leaving them empty claims that nothing was recorded, whereas empty statuses mean that
// the statuses are not compared.
struct sequence_case {
    const char* name;
    std::vector<chunk> chunks;
    std::vector<uint8_t> statuses;
    std::vector<std::string> violations;
    std::vector<std::string> abandoned = {};
};

TEST(SimBurstSequence, AcceptsWholeBurstsAndRefusesBrokenOnes) {
    const std::vector<sequence_case> cases = {
        {"single, then first middle last",
         {{'a', 1, 600}, {'x', 1, 600}, {'y', 1, 600}, {'z', 1, 1}},
         {1, 1, 1, 1},
         {}},
        {"reads", {{'p', 1, 900}, {'s', 2, 900}, {'t', 2, 900}, {'u', 2, 900}}, {1, 1, 1, 1}, {}},
        {"middle without a first", {{'y', 1, 600}}, {0}, {"'y' continues no burst of its kind"}},
        {"last of the other kind",
         {{'x', 1, 600}, {'u', 1, 1}},
         {1, 0},
         {"'u' continues no burst of its kind"}},
        {"register write inside a burst: served, and the burst is over",
         {{'x', 1, 600}, {'w', 1, 1}, {'z', 1, 1}},
         {1, 1, 0},
         {"'z' continues no burst of its kind"},
         {"'w' cut a burst short after 600 bytes"}},
        {"a first chunk starts afresh",
         {{'s', 1, 900}, {'x', 2, 600}, {'z', 2, 1}, {'x', 3, 600}, {'a', 3, 5}},
         {1, 1, 1, 1, 1},
         {},
         {"'x' cut a burst short after 900 bytes", "'a' cut a burst short after 600 bytes"}},
        {"an interrupted burst never refuses the next run's command",
         {{'s', 1, 900}, {'r', 1, 1}, {'1', 0, 0}},
         {1, 1, 1},
         {},
         {"'r' cut a burst short after 900 bytes"}},
        {"a sequence error ends the burst",
         {{'x', 1, 600}, {'y', 2, 600}, {'r', 1, 1}},
         {1, 0, 1},
         {"'y' has another address than its burst"}},
        {"address changes",
         {{'x', 1, 600}, {'z', 2, 5}},
         {1, 0},
         {"'z' has another address than its burst"}},
        {"short first chunk", {{'x', 1, 599}}, {0}, {"'x' carries 599 bytes"}},
        {"short middle chunk", {{'x', 1, 600}, {'y', 1, 599}}, {1, 0}, {"'y' carries 599 bytes"}},
        {"oversized read", {{'p', 1, 901}}, {0}, {"'p' carries 901 bytes"}},
        {"past the largest burst",
         [] {
             // The first 109 chunks add up to 109 * 600 = 65400 bytes and must pass without a
             // violation. The last 136 would make 65536, one more than a 16-bit count can hold,
             // and only that chunk is reported.
             std::vector<chunk> chunks{{'x', 1, 600}};
             chunks.insert(chunks.end(), 108, {'y', 1, 600});
             chunks.push_back({'z', 1, 136});
             return chunks;
         }(),
         {},
         {"'z' runs past the largest burst"}},
    };
    for (const auto& c : cases) {
        // A new board for each case, so that a burst left open by one case cannot affect the next,
        // while the chunks of one case share it.
        sim_board board;
        std::vector<uint8_t> statuses;
        for (const auto& ch : c.chunks) {
            const auto frame = frame_of(ch);
            // Starts from zero for each chunk, so that a status of 1 cannot be left over from the
            // chunk before.
            answer_record answer{};
            sim_execute(board, frame.data(), frame.size(), answer);
            statuses.push_back(answer.status);
        }
        if (!c.statuses.empty()) {
            EXPECT_EQ(statuses, c.statuses) << c.name;
        }
        EXPECT_EQ(board.violations, c.violations) << c.name;
        EXPECT_EQ(board.abandoned, c.abandoned) << c.name;
    }
}

// Each row writes to an address of its own, which lets the checks after the loop tell which frames
// took effect and names the row when a status is wrong.
TEST(SimCommands, RefuseALengthFieldThatDisagreesWithTheFrame) {
    sim_board board;
    for (const auto& [frame, status] : std::vector<std::pair<std::vector<uint8_t>, uint8_t>>{
             {{'w', 0, 1, 5, 0x2A}, 1}, // as it should be
             {{'w', 0, 2, 6, 0x2A}, 0}, // claims a byte more than it carries
             {{'w', 0, 0, 7, 0x2A}, 0}, // claims a byte less
             {{'a', 0, 3, 1, 1, 2}, 0}, // a burst chunk likewise
         }) {
        answer_record answer{};
        sim_execute(board, frame.data(), frame.size(), answer);
        EXPECT_EQ(answer.status, status) << static_cast<int>(frame[3]);
    }
    // A refused frame must also change nothing: only the well-formed write shows in the registers,
    // and the refused burst chunk leaves the memory empty.
    EXPECT_EQ(board.registers[5], 0x2A);
    EXPECT_EQ(board.registers[6], 0);
    EXPECT_EQ(board.registers[7], 0);
    EXPECT_TRUE(board.memory.empty());
}

// Writes 1500 bytes as 600 + 600 + 300 and reads them back as 900 + 600. The first read ends in
// the middle of the second written chunk, so the board has to keep a running position rather than
// store chunks as units.
TEST(SimBurstSequence, ReadsBackAcrossChunksOfAnotherSize) {
    sim_board board;
    std::vector<uint8_t> block(1500);
    for (std::size_t i = 0; i < block.size(); ++i) {
        // The pattern wraps at 256 and, as 7 is odd, repeats only every 256 bytes. No chunk offset
        // used here is a multiple of that, so a chunk stored or read at the wrong place shows.
        block[i] = static_cast<uint8_t>(i * 7);
    }
    for (const auto& [letter, offset, count] :
         std::vector<std::tuple<uint8_t, std::size_t, std::size_t>>{
             {'x', 0, 600}, {'y', 600, 600}, {'z', 1200, 300}}) {
        // Built by hand because frame_of would fill the body with one constant value.
        std::vector<uint8_t> frame{letter, static_cast<uint8_t>(count >> 8U),
                                   static_cast<uint8_t>(count & 0xFFU), 3};
        frame.insert(frame.end(), block.begin() + static_cast<long>(offset),
                     block.begin() + static_cast<long>(offset + count));
        answer_record answer{};
        sim_execute(board, frame.data(), frame.size(), answer);
    }
    std::vector<uint8_t> back;
    for (const auto& [letter, count] :
         std::vector<std::pair<uint8_t, unsigned>>{{'s', 900}, {'u', 600}}) {
        const auto frame = frame_of({letter, 3, count});
        answer_record answer{};
        // The return value is the number of payload bytes this answer carries; only those are
        // taken, not the whole payload array.
        const std::size_t carried = sim_execute(board, frame.data(), frame.size(), answer);
        back.insert(back.end(), std::begin(answer.payload),
                    std::begin(answer.payload) + static_cast<long>(carried));
    }
    EXPECT_EQ(back, block);
    EXPECT_TRUE(board.violations.empty());
}

TEST(SimOracle, JudgesAnswersByTheHostsRules) {
    struct oracle_case {
        const char* name;
        std::vector<uint8_t> line;
        // The fewest payload bytes the host's command can do with; an answer with a correct length
        // field is still rejected when it carries fewer.
        std::size_t needed;
        bool rejected;
    };
    std::vector<uint8_t> oversized(5000, 'a');
    oversized.push_back(0xC0);
    // An overlong run of bytes closed by an END, then a good answer. The host is expected to skip
    // the first and take the second, unlike the short noise "AB" in the table, which counts as a
    // bad frame and gets the line rejected.
    std::vector<uint8_t> after_oversized = oversized;
    after_oversized.insert(after_oversized.end(), {0xC0, 'w', 0, 0, 1, 0xC0});
    // In the escaped case 0xDB 0xDC stands for a single 0xC0, so the payload is one byte and
    // agrees with the length field of 1. In the lost escape case the length still says 1, but the
    // frame comes out shorter than that.
    const std::vector<oracle_case> cases = {
        {"good answer", {0xC0, 'r', 0, 1, 1, 0x2A, 0xC0}, 1, false},
        {"letter k", {0xC0, 'k', 0, 0, 1, 0xC0}, 0, true},
        {"letter A", {0xC0, 'A', 0, 0, 1, 0xC0}, 0, true},
        {"letter 0x00", {0xC0, 0x00, 0, 0, 1, 0xC0}, 0, true},
        {"letter 0", {0xC0, '0', 0, 0, 1, 0xC0}, 0, false},
        {"shorter than a header", {0xC0, '1', 0, 0xC0}, 0, true},
        {"length 1729", {0xC0, 'r', 0x06, 0xC1, 1, 0xC0}, 0, true},
        {"length beyond the frame", {0xC0, 'r', 0, 2, 1, 0x2A, 0xC0}, 0, true},
        {"fewer bytes than needed", {0xC0, 'p', 0, 1, 1, 0x2A, 0xC0}, 2, true},
        {"escaped payload", {0xC0, 'r', 0, 1, 1, 0xDB, 0xDC, 0xC0}, 1, false},
        {"a lost escape shortens the frame", {0xC0, 'r', 0, 1, 1, 0xDB, 0x41, 0xC0}, 1, true},
        {"noise first", {'A', 'B', 0xC0, 'w', 0, 0, 1, 0xC0}, 0, true},
        {"empty frames first", {0xC0, 0xC0, 0xC0, 'w', 0, 0, 1, 0xC0}, 0, false},
        {"an oversized frame first", after_oversized, 0, false},
        {"no frame at all", {0xC0, 'w', 0, 0}, 0, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sim_host_rejects(c.line, c.needed), c.rejected) << c.name;
    }
}

// A board back from a power loss starts listening in the middle of the line:
// what comes before the first END may be a frame's tail, and is dropped; a
// command that begins with its END is not.
TEST(SimDecoder, AfterAPowerLossTakesNothingBeforeTheFirstEnd) {
    struct resync_case {
        const char* name;
        std::vector<uint8_t> line;
        std::vector<std::vector<uint8_t>> frames;
    };
    // In the first line the first END ends the tail and the second opens the command, with no
    // empty frame reported between them. In the third a single END does both. In the second there
    // is no tail, and the command's own opening END ends the dropping, so nothing is lost.
    const std::vector<resync_case> cases = {
        {"the tail of a chunk, then a command",
         {0x11, 0x11, 0xDB, 0xDC, 0x11, 0xC0, 0xC0, 'w', 0, 1, 7, 0x5A, 0xC0},
         {{'w', 0, 1, 7, 0x5A}}},
        {"a command at once", {0xC0, 'w', 0, 1, 7, 0x5A, 0xC0}, {{'w', 0, 1, 7, 0x5A}}},
        {"a tail that begins inside an escape",
         {0xDC, 0x11, 0xC0, 'r', 0, 1, 7, 0xC0},
         {{'r', 0, 1, 7}}},
    };
    for (const auto& c : cases) {
        sim_frame_decoder decoder;
        // Must come before the first byte is fed, as it puts the decoder in the state of a board
        // that has just regained power.
        decoder.drop_until_end();
        std::vector<std::vector<uint8_t>> frames;
        for (const uint8_t byte : c.line) {
            // feed returns true on the byte that completes a frame, and the frame is copied at
            // that point, before further bytes go in.
            if (decoder.feed(byte)) {
                frames.push_back(decoder.frame());
            }
        }
        EXPECT_EQ(frames, c.frames) << c.name;
    }
}

} // namespace
