// SPDX-License-Identifier: MIT
// Arbitrary bytes into the emulator's command handling, framed as the line
// delivers them: every answer fits a record and a frame.
#include "answer_faults.hpp"
#include "board_model.hpp"
#include "fuzz_check.hpp"

#include "frame_state.hpp"
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    sim_board board;
    const sim_faults none;
    slip_reset();
    for (std::size_t i = 0; i < size; ++i) {
        slip_decode_byte(data[i]);
        if (slip_take_frame() != 1) {
            continue;
        }
        const auto length = static_cast<std::size_t>(rx_frame_length);
        const std::vector<uint8_t> frame(rx_buffer.begin(),
                                         rx_buffer.begin() + static_cast<long>(length));
        answer_record answer{};
        const std::size_t carried = sim_execute(board, frame.data(), frame.size(), answer);
        check(carried <= ANSWER_PAYLOAD_MAX);
        check(record_length(answer.len_msb, answer.len_lsb) == carried);
        const std::vector<uint8_t> line = sim_answer_bytes(answer, carried, none, false);
        check(line.size() >= 2 + RECORD_HEADER_SIZE + carried);
        check(board.burst.offset <= SIM_BURST_MAX);
    }
    return 0;
}
