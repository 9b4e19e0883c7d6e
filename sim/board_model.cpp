// SPDX-License-Identifier: MIT
#include "board_model.hpp"

#include "wire.hpp"

#include <cstring>
#include <utility>

using namespace boardlink;

namespace {

// Carries out one decoded command frame against the board's state and fills in the answer. The
// frame's length is checked first, then the letter picks the path: write and read chunks pass a
// shared sequence check before they touch burst memory, other commands work on the settings and
// registers. The open burst kept in the board ties successive calls together, since it tells where
// the next middle or last chunk continues.
constexpr std::size_t SETTINGS_WRITE_LENGTH = 3;

struct command_view {
    uint8_t id;
    uint8_t address;
    std::size_t length; // payload bytes carried
    const uint8_t* payload;
};

// The length goes out high byte first: 300 becomes 1 and 44, since 1 * 256 + 44 = 300. Returning
// it lets callers fill the header and report the payload size in one statement.
std::size_t answer_with(answer_record& answer, uint8_t id, uint8_t status, std::size_t length) {
    answer.id = id;
    answer.status = status;
    answer.len_msb = static_cast<uint8_t>(length >> 8U);
    answer.len_lsb = static_cast<uint8_t>(length & 0xFFU);
    return length;
}

// Used for burst chunks only. Because it also closes the burst, middle and last chunks that follow
// a refused one are refused in turn, each adding a violation, until a first or single chunk starts
// anew.
std::size_t refuse(sim_board& board, const command_view& command, answer_record& answer,
                   const std::string& why) {
    board.violations.push_back(std::string("'") + static_cast<char>(command.id) + "' " + why);
    sim_abandon_burst(board);
    return answer_with(answer, command.id, SIM_STATUS_ERROR, 0);
}

enum class chunk_place { single, first, middle, last };

bool chunk_of(uint8_t id, const burst_letters& letters, chunk_place& place) {
    const std::array<std::pair<uint8_t, chunk_place>, 4> places{{
        {letters.single, chunk_place::single},
        {letters.first, chunk_place::first},
        {letters.middle, chunk_place::middle},
        {letters.last, chunk_place::last},
    }};
    for (const auto& [letter, where] : places) {
        if (letter == id) {
            place = where;
            return true;
        }
    }
    return false;
}

// Checks a chunk of `count` data bytes against the open burst; empty when it
// fits, else what is wrong with it.
std::string check_chunk(const sim_board& board, const command_view& command, chunk_place place,
                        sim_burst_kind kind, std::size_t count, std::size_t chunk) {
    const bool opens = place == chunk_place::single || place == chunk_place::first;
    const sim_burst& burst = board.burst;
    // With no burst open the kind is none, which matches neither write nor read, so a stray middle
    // or last chunk fails here as well.
    if (!opens && burst.kind != kind) {
        return "continues no burst of its kind";
    }
    if (!opens && command.address != burst.address) {
        return "has another address than its burst";
    }
    const bool full = place == chunk_place::first || place == chunk_place::middle;
    // First and middle chunks must be exactly full; single and last ones hold 1 up to `chunk`
    // bytes. With a chunk size of 100, a middle chunk of 60 is wrong but a last chunk of 60 fits.
    if (full ? count != chunk : (count == 0 || count > chunk)) {
        return "carries " + std::to_string(count) + " bytes";
    }
    // Keeps the callers' memcpy inside the block, which has SIM_BURST_MAX bytes; a burst that ends
    // exactly there still fits.
    if ((opens ? 0 : burst.offset) + count > SIM_BURST_MAX) {
        return "runs past the largest burst";
    }
    return {};
}

// Must run after the copy, which needs the offset from before this chunk. With chunks of 100, 100
// and 40 bytes the offset goes to 100, to 200, then back to 0 when the last one closes the burst.
void advance_burst(sim_board& board, const command_view& command, chunk_place place,
                   sim_burst_kind kind, std::size_t count) {
    if (place == chunk_place::single || place == chunk_place::last) {
        board.burst = {};
    } else if (place == chunk_place::first) {
        board.burst = {kind, command.address, count};
    } else {
        board.burst.offset += count;
    }
}

// The first use of an address creates its block filled with zeros, so reading one never written
// yields zeros; later calls leave its bytes alone.
std::vector<uint8_t>& block_at(sim_board& board, uint8_t address) {
    auto& block = board.memory[address];
    block.resize(SIM_BURST_MAX, 0);
    return block;
}

// What the board does with a burst the host gave up. The protocol has no
// way to say so: the host just sends something else. So a command that
// cannot continue the open burst (a first chunk, or any command that is not
// a chunk) ends it, counted as abandoned, not as an error, and is served as
// usual. A real board may refuse such a command instead; the emulator takes
// the reading under which a run killed mid-burst never leaves the board
// refusing the next run's command, which is what the host side relies on.
void cut_short(sim_board& board, const command_view& command) {
    if (board.burst.kind != sim_burst_kind::none) {
        board.abandoned.push_back(std::string("'") + static_cast<char>(command.id) +
                                  "' cut a burst short after " +
                                  std::to_string(board.burst.offset) + " bytes");
        sim_abandon_burst(board);
    }
}

// A first chunk cuts short whatever burst is open.
void open_fresh(sim_board& board, const command_view& command, chunk_place place) {
    if (place == chunk_place::single || place == chunk_place::first) {
        cut_short(board, command);
    }
}

std::size_t write_chunk(sim_board& board, const command_view& command, chunk_place place,
                        answer_record& answer) {
    open_fresh(board, command, place);
    const std::string wrong = check_chunk(board, command, place, sim_burst_kind::write,
                                          command.length, WRITE_BURST_CHUNK);
    if (!wrong.empty()) {
        return refuse(board, command, answer, wrong);
    }
    const bool opens = place == chunk_place::single || place == chunk_place::first;
    const std::size_t offset = opens ? 0 : board.burst.offset;
    auto& block = block_at(board, command.address);
    std::memcpy(block.data() + offset, command.payload, command.length);
    advance_burst(board, command, place, sim_burst_kind::write, command.length);
    return answer_with(answer, command.id, SIM_STATUS_OK, 0);
}

std::size_t read_chunk(sim_board& board, const command_view& command, chunk_place place,
                       answer_record& answer) {
    // Has to come before the payload is read as a byte count, since both bytes must be there.
    if (command.length != 2) {
        return refuse(board, command, answer,
                      "asks with " + std::to_string(command.length) + " payload bytes");
    }
    const std::size_t count = record_length(command.payload[0], command.payload[1]);
    open_fresh(board, command, place);
    const std::string wrong =
        check_chunk(board, command, place, sim_burst_kind::read, count, READ_BURST_CHUNK);
    if (!wrong.empty()) {
        return refuse(board, command, answer, wrong);
    }
    const bool opens = place == chunk_place::single || place == chunk_place::first;
    const std::size_t offset = opens ? 0 : board.burst.offset;
    const auto& block = block_at(board, command.address);
    std::memcpy(answer.payload, block.data() + offset, count);
    advance_burst(board, command, place, sim_burst_kind::read, count);
    return answer_with(answer, command.id, SIM_STATUS_OK, count);
}

} // namespace

void sim_abandon_burst(sim_board& board) {
    board.burst = {};
}

std::size_t sim_execute(sim_board& board, const uint8_t* frame, std::size_t length,
                        answer_record& answer) {
    if (length < RECORD_HEADER_SIZE) {
        return answer_with(answer, length > 0 ? frame[0] : 0, SIM_STATUS_ERROR, 0);
    }
    const command_view command{frame[0], frame[3], length - RECORD_HEADER_SIZE,
                               frame + RECORD_HEADER_SIZE};
    // A frame whose length field disagrees with its size gets an error answer but leaves the open
    // burst and the violations as they are.
    if (record_length(frame[1], frame[2]) != command.length) {
        return answer_with(answer, command.id, SIM_STATUS_ERROR, 0);
    }
    chunk_place place{};
    if (chunk_of(command.id, WRITE_BURST_LETTERS, place)) {
        return write_chunk(board, command, place, answer);
    }
    if (chunk_of(command.id, READ_BURST_LETTERS, place)) {
        return read_chunk(board, command, place, answer);
    }
    // Comes before the switch, so even a command answered with an error below ends the open burst.
    cut_short(board, command);
    switch (command.id) {
    case CMD_READ_SETTINGS:
        std::memcpy(answer.payload, board.settings.data(), board.settings.size());
        return answer_with(answer, command.id, SIM_STATUS_OK, board.settings.size());
    case CMD_WRITE_SETTINGS:
        if (command.length != SETTINGS_WRITE_LENGTH) {
            break;
        }
        // The leading 1 is set here, not sent by the host: a payload of 5, 6, 7 gives {1, 5, 6,
        // 7}.
        board.settings = {1, command.payload[0], command.payload[1], command.payload[2]};
        board.settings_written = true;
        return answer_with(answer, command.id, SIM_STATUS_OK, 0);
    case CMD_READ_REGISTER:
        if (command.length != 1) {
            break;
        }
        // Needs no range check: the address is one byte and there are 256 registers.
        answer.payload[0] = board.registers[command.address];
        return answer_with(answer, command.id, SIM_STATUS_OK, 1);
    case CMD_WRITE_REGISTER:
        if (command.length != 1) {
            break;
        }
        board.registers[command.address] = command.payload[0];
        return answer_with(answer, command.id, SIM_STATUS_OK, 0);
    default:
        break;
    }
    // Unknown letters and wrong payload lengths end here, with no violation recorded.
    return answer_with(answer, command.id, SIM_STATUS_ERROR, 0);
}
