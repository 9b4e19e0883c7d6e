// SPDX-License-Identifier: MIT
// Arbitrary bytes into the emulator, through its own input path (its decoder,
// the command handling, the answer's shape), with no line to answer on:
// every answer fits a record and a frame, and no burst runs past memory.
#include "answer_faults.hpp"
#include "fuzz_check.hpp"
#include "serve.hpp"

#include "frame.hpp"
#include <cstdlib>
#include <vector>

using namespace boardlink;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    sim_run run;
    run.line.master = -1; // answers go nowhere
    sim_take_bytes(run, data, size);
    check(run.board.burst.offset <= SIM_BURST_MAX);
    // Each frame, taken in turn by a board of the test's own, is answered by
    // a record that fits.
    sim_frame_decoder decoder;
    sim_board board;
    for (std::size_t i = 0; i < size; ++i) {
        if (!decoder.feed(data[i])) {
            continue;
        }
        answer_record answer{};
        const auto& frame = decoder.frame();
        const std::size_t carried = sim_execute(board, frame.data(), frame.size(), answer);
        check(carried <= ANSWER_PAYLOAD_MAX);
        check(record_length(answer.len_msb, answer.len_lsb) == carried);
        const std::vector<uint8_t> line = sim_answer_bytes(answer, carried, sim_faults{}, false);
        check(line.size() >= 2 + RECORD_HEADER_SIZE + carried);
        check(board.burst.offset <= SIM_BURST_MAX);
    }
    check(board.memory == run.board.memory && board.registers == run.board.registers);
    return 0;
}
