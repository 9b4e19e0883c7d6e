// SPDX-License-Identifier: MIT
// Register and burst transfers through the link library, against boardsim.
#include "board_fixture.hpp"
#include "random_block.hpp"
#include <boardlink/link.hpp>

#include "frame.hpp"
#include "handle.hpp"
#include <gtest/gtest.h>
#include <memory>
#include <random>
#include <sstream>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace boardlink;

namespace {

using bytes = std::vector<uint8_t>;

// A received frame as the emulator logged it.
struct logged_frame {
    // The length comes from the frame's header and not from the payload, so tests can compare the
    // two.
    char letter;
    unsigned length;
    unsigned address;
    bytes payload;
};

// Reads blank-separated hex bytes: "77 00 01 05 c0" gives letter 'w', length 1, address 5 and a
// payload of one byte, 0xC0.
logged_frame parse_frame(const std::string& line) {
    std::istringstream in(line);
    bytes frame;
    for (unsigned value = 0; in >> std::hex >> value;) {
        frame.push_back(static_cast<uint8_t>(value));
    }
    // The four header bytes are indexed below. A shorter line gives a zeroed record, whose letter
    // '\0' then shows up in a test's letter string as a mismatch.
    if (frame.size() < 4) {
        return {};
    }
    // The length is sent high byte first: 02 58 is 2 * 256 + 88 = 600.
    return {static_cast<char>(frame[0]), frame[1] * 256U + frame[2], frame[3],
            bytes(frame.begin() + 4, frame.end())};
}

class transfer_test : public board_test {
  protected:
    link_handle link = nullptr;

    // Each call starts a new emulator, so the frame log and the command count that --fault-at
    // refers to begin afresh. Tests call it again to get a clean board within one test.
    void open_board(const std::vector<std::string>& faults = {}) {
        close_board();
        std::vector<std::string> args{"--violations", dir.file("violations.log")};
        args.insert(args.end(), faults.begin(), faults.end());
        // Complaints about an earlier board in the same test must not be read as this one's.
        unlink(dir.file("violations.log").c_str());
        start_sim(args);
        ASSERT_EQ(link_open(&link, sim->tty().c_str()), 0);
    }
    // Closes the link while its terminal still exists, then ends the emulator. Nulling the handle
    // lets open_board and TearDown both call this without closing a link twice.
    void close_board() {
        if (link != nullptr) {
            link_close(link);
            link = nullptr;
        }
        sim.reset();
    }
    void TearDown() override { close_board(); }

    std::vector<logged_frame> frames() const {
        std::vector<logged_frame> parsed;
        for (const auto& line : sim->frames()) {
            parsed.push_back(parse_frame(line));
        }
        return parsed;
    }
    std::string violations() const { return read_file(dir.file("violations.log")); }
};

// One burst size with the command letter expected for each chunk, in order. Empty counts mark a
// burst with too many chunks to list; the tests then check the last count alone.
struct chunking_case {
    unsigned size;
    std::string letters;
    std::vector<unsigned> counts; // data bytes per chunk
};

// A burst that fits one chunk goes out as 'a'; a longer one as 'x', any number of 'y', then 'z'.
// An exact multiple gets no empty tail: 1200 bytes are "xz". The largest burst, 65535 bytes, takes
// 110 chunks: one 'x', 108 'y' and one 'z'.
TEST_F(transfer_test, WriteBurstsAreCutInto600ByteChunks) {
    const std::vector<chunking_case> cases = {
        {1, "a", {1}},
        {600, "a", {600}},
        {601, "xz", {600, 1}},
        {1200, "xz", {600, 600}},
        {1201, "xyz", {600, 600, 1}},
        {65535, "x" + std::string(108, 'y') + "z", {}},
    };
    for (const auto& c : cases) {
        open_board();
        const bytes block = random_block(c.size, c.size);
        ASSERT_EQ(link_write_burst(link, 0x20, block.data(), static_cast<uint16_t>(c.size)), 0);
        std::string letters;
        bytes sent;
        std::vector<unsigned> counts;
        for (const auto& frame : frames()) {
            letters.push_back(frame.letter);
            counts.push_back(frame.length);
            EXPECT_EQ(frame.address, 0x20U);
            EXPECT_EQ(frame.payload.size(), frame.length);
            // Joined in log order, the payloads must equal the block, which rules out lost,
            // repeated or swapped chunks.
            sent.insert(sent.end(), frame.payload.begin(), frame.payload.end());
        }
        EXPECT_EQ(letters, c.letters) << c.size;
        if (!c.counts.empty()) {
            EXPECT_EQ(counts, c.counts) << c.size;
        } else {
            // The first 109 chunks carry 65400 bytes, which leaves 135 for the last.
            EXPECT_EQ(counts.back(), 65535U - 109 * 600);
        }
        EXPECT_EQ(sent, block) << c.size;
        EXPECT_EQ(violations(), "");
    }
}

// Reads use 'p' for a single chunk and 's', 't', 'u' for first, middle and last. Here 65535 bytes
// take 73 requests: 72 of 900 bytes and one of 735.
TEST_F(transfer_test, ReadBurstsAskFor900ByteChunks) {
    const std::vector<chunking_case> cases = {
        {1, "p", {1}},
        {900, "p", {900}},
        {901, "su", {900, 1}},
        {1800, "su", {900, 900}},
        {1801, "stu", {900, 900, 1}},
        {65535, "s" + std::string(71, 't') + "u", {}},
    };
    for (const auto& c : cases) {
        open_board();
        bytes block(c.size);
        ASSERT_EQ(link_read_burst(link, 0x30, block.data(), static_cast<uint16_t>(c.size)), 0);
        std::string letters;
        std::vector<unsigned> counts;
        for (const auto& frame : frames()) {
            letters.push_back(frame.letter);
            // A read request's payload is the number of bytes wanted, so its own length is 2
            // whatever the chunk size.
            EXPECT_EQ(frame.length, 2U);
            EXPECT_EQ(frame.address, 0x30U);
            // Stops the test before the two payload bytes are indexed. They hold the count high
            // byte first: 03 84 is 900.
            ASSERT_EQ(frame.payload.size(), 2U);
            counts.push_back(frame.payload[0] * 256U + frame.payload[1]);
        }
        EXPECT_EQ(letters, c.letters) << c.size;
        if (!c.counts.empty()) {
            EXPECT_EQ(counts, c.counts) << c.size;
        } else {
            EXPECT_EQ(counts.back(), 65535U - 72 * 900);
        }
        EXPECT_EQ(violations(), "");
    }
}

// The sizes sit on and beside the limits of both directions, 600 for writes and 900 for reads. All
// run on one board, so state left behind by one burst would upset the next.
TEST_F(transfer_test, BlocksReadBackIntact) {
    open_board();
    const std::vector<unsigned> sizes = {1,   2,    599,  600,  601,  899,   900,
                                         901, 1799, 1800, 1801, 4096, 10000, 65535};
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        const auto size = static_cast<uint16_t>(sizes[i]);
        // The fourteen sizes get distinct addresses from 0 to 13 * 17 = 221, which still fit in a
        // byte.
        const auto address = static_cast<uint8_t>(i * 17);
        const bytes block = random_block(size, 1000 + size);
        ASSERT_EQ(link_write_burst(link, address, block.data(), size), 0);
        bytes back(size, 0);
        ASSERT_EQ(link_read_burst(link, address, back.data(), size), 0);
        EXPECT_EQ(back, block) << size;
    }
    EXPECT_EQ(violations(), "");
}

// 0xC0 is also the byte that delimits frames on the line, so it must survive escaping; the log
// shows it unescaped. 0xFF is the highest address. Register reads carry a zero data byte, hence
// the trailing 00 in the 'r' (72) frames.
TEST_F(transfer_test, RegistersHoldWhatIsWritten) {
    open_board();
    ASSERT_EQ(link_write_register(link, 5, 0xC0), 0);
    ASSERT_EQ(link_write_register(link, 0xFF, 0x2A), 0);
    uint8_t value = 0;
    ASSERT_EQ(link_read_register(link, 5, &value), 0);
    EXPECT_EQ(value, 0xC0);
    ASSERT_EQ(link_read_register(link, 0xFF, &value), 0);
    EXPECT_EQ(value, 0x2A);
    EXPECT_EQ(sim->frames(), (std::vector<std::string>{"77 00 01 05 c0", "77 00 01 ff 2a",
                                                       "72 00 01 05 00", "72 00 01 ff 00"}));
}

TEST_F(transfer_test, RefusesNullArgumentsAndEmptyBurstsWithoutSending) {
    open_board();
    // A nonzero start value makes a stray store by a refused read visible.
    uint8_t value = 7;
    bytes block(10);
    EXPECT_EQ(link_write_register(nullptr, 1, 1), -1);
    EXPECT_EQ(link_read_register(nullptr, 1, &value), -1);
    EXPECT_EQ(link_read_register(link, 1, nullptr), -1);
    EXPECT_EQ(link_write_burst(nullptr, 1, block.data(), 10), -1);
    EXPECT_EQ(link_write_burst(link, 1, nullptr, 10), -1);
    EXPECT_EQ(link_write_burst(link, 1, block.data(), 0), -1);
    EXPECT_EQ(link_read_burst(nullptr, 1, block.data(), 10), -1);
    EXPECT_EQ(link_read_burst(link, 1, nullptr, 10), -1);
    EXPECT_EQ(link_read_burst(link, 1, block.data(), 0), -1);
    EXPECT_EQ(value, 7);
    EXPECT_TRUE(sim->frames().empty());
}

// Without the fault, 1201 bytes would go out as "xyz". The wrong letter in the second answer must
// keep 'z' from being sent.
TEST_F(transfer_test, ARejectedChunkStopsTheBurst) {
    open_board({"--fault-at", "2", "--letter", "k"});
    const bytes block = random_block(1201, 3);
    EXPECT_EQ(link_write_burst(link, 9, block.data(), 1201), -1);
    std::string letters;
    for (const auto& frame : frames()) {
        letters.push_back(frame.letter);
    }
    EXPECT_EQ(letters, "xy");
    // The board takes the next burst as a new one.
    EXPECT_EQ(link_write_burst(link, 9, block.data(), 1201), 0);
    EXPECT_EQ(violations(), "");

    // A new board restarts the command count, so the fault strikes the second of the three
    // requests that 1801 bytes need.
    open_board({"--fault-at", "2", "--letter", "k"});
    bytes back(1801, 0x55);
    EXPECT_EQ(link_read_burst(link, 9, back.data(), 1801), -1);
    EXPECT_EQ(frames().size(), 2U);
}

TEST_F(transfer_test, AnswersCarryingTooLittleFailWithoutHandingOnBytes) {
    open_board({"--length", "0"});
    uint8_t value = 7;
    EXPECT_EQ(link_read_register(link, 1, &value), -1);
    EXPECT_EQ(value, 7);

    // The second request asks for 900 bytes and its answer claims 899; one byte too few fails the
    // whole burst. Index 900 below is the first byte of that second chunk.
    open_board({"--fault-at", "2", "--length", "899"});
    bytes back(1801, 0x55);
    EXPECT_EQ(link_read_burst(link, 0, back.data(), 1801), -1);
    EXPECT_EQ(frames().size(), 2U); // the third chunk is never asked for
    EXPECT_EQ(back[900], 0x55);     // nothing of the short chunk was copied
}

// 3000 bytes need five chunks. The third reaches the board but gets no answer, and a log of
// exactly three frames shows neither a retry nor a further chunk.
TEST_F(transfer_test, AnUnpluggedBoardEndsABurstAtOnce) {
    open_board({"--fault-at", "3", "--hangup"});
    const bytes block = random_block(3000, 4);
    EXPECT_EQ(link_write_burst(link, 1, block.data(), 3000), -1);
    EXPECT_EQ(frames().size(), 3U);
}

// Each thread has its own address, 0x40 to 0x43, so the threads cannot overwrite each other's data
// and a mismatch points to mixed-up traffic on the shared link.
TEST_F(transfer_test, ThreadsSharingALinkNeverInterleaveTheirBursts) {
    open_board();
    constexpr int THREADS = 4;
    constexpr int ROUNDS = 6;
    std::vector<std::thread> workers;
    // Each thread changes only its own element, and the vector is read after the joins, so no lock
    // is needed.
    std::vector<int> failures(THREADS, 0);
    for (int t = 0; t < THREADS; ++t) {
        workers.emplace_back([&, t] {
            const auto address = static_cast<uint8_t>(0x40 + t);
            for (int round = 0; round < ROUNDS; ++round) {
                // Sizes run from 500 to at most 3499. Thread 3 in round 5 gives 500 + 10646 % 3000
                // = 2146 bytes: four write chunks and three read chunks.
                const auto size = static_cast<uint16_t>(500 + (t * 977 + round * 1543) % 3000);
                const bytes block = random_block(size, static_cast<unsigned>(t * 100 + round));
                bytes back(size, 0);
                uint8_t value = 0;
                // The chain stops at the first call that fails, and the round then counts as one
                // failure.
                const bool ok =
                    link_write_burst(link, address, block.data(), size) == 0 &&
                    link_write_register(link, address, static_cast<uint8_t>(round)) == 0 &&
                    link_read_burst(link, address, back.data(), size) == 0 &&
                    link_read_register(link, address, &value) == 0 && back == block &&
                    value == round;
                failures[static_cast<std::size_t>(t)] += ok ? 0 : 1;
            }
        });
    }
    for (auto& worker : workers) {
        worker.join();
    }
    EXPECT_EQ(failures, std::vector<int>(THREADS, 0));
    EXPECT_EQ(violations(), "");
}

// Sends a middle chunk with no first one before it, going through link_transact because
// link_write_burst would not produce that order. This shows that the empty violation logs expected
// elsewhere mean something.
TEST_F(transfer_test, TheEmulatorReportsABrokenBurstSequence) {
    open_board();
    command_record middle{};
    middle.id = CMD_WRITE_BURST_MIDDLE;
    // 0x0258 is 600, a full write chunk, so the order is the only thing wrong with the command.
    middle.len_msb = 0x02;
    middle.len_lsb = 0x58;
    answer_record answer{};
    ASSERT_EQ(link_transact(link, middle, &answer), 0);
    EXPECT_EQ(answer.status, 0);
    EXPECT_EQ(violations(), "command 1: 'y' continues no burst of its kind\n");
}

// The board on a socket pair, to see the exact bytes on the line.
TEST(TransferLine, RegisterCommandsGoOutByteForByte) {
    int ends[2] = {-1, -1};
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
    // The handle is built directly around one end of the pair, with no terminal to open. The test
    // therefore closes both descriptors itself.
    link_cell cell{ends[0]};
    // Two answers back to back: six bytes for the write, with length 0, and seven for the read,
    // with length 1 and data 0x5A. The offsets 0 and 6 and the sizes 6 and 7 in the thread must
    // match this layout.
    const bytes answers{0xC0, 'w', 0, 0, 1, 0xC0, 0xC0, 'r', 0, 1, 1, 0x5A, 0xC0};
    std::vector<bytes> read_by_board;
    std::thread board([&] {
        for (const std::size_t answer_at : {std::size_t{0}, std::size_t{6}}) {
            std::array<uint8_t, 64> got{};
            const ssize_t n = read(ends[1], got.data(), got.size());
            // A failed read returns -1; clamping it to 0 records an empty command instead of
            // forming a backward range.
            read_by_board.emplace_back(got.begin(), got.begin() + std::max<ssize_t>(n, 0));
            const std::size_t size = answer_at == 0 ? 6 : 7;
            EXPECT_EQ(write(ends[1], answers.data() + answer_at, size), static_cast<ssize_t>(size));
        }
    });
    uint8_t value = 0;
    ASSERT_EQ(link_write_register(&cell, 5, 0xC0), 0);
    ASSERT_EQ(link_read_register(&cell, 0x10, &value), 0);
    EXPECT_EQ(value, 0x5A);
    board.join();
    ASSERT_EQ(read_by_board.size(), 2U);
    // The value 0xC0 travels as DB DC, while the length field still says 1: it counts the data
    // before escaping.
    EXPECT_EQ(read_by_board[0], (bytes{0xC0, 0x77, 0x00, 0x01, 0x05, 0xDB, 0xDC, 0xC0}));
    EXPECT_EQ(read_by_board[1], (bytes{0xC0, 0x72, 0x00, 0x01, 0x10, 0x00, 0xC0}));
    close(ends[0]);
    close(ends[1]);
}

} // namespace
