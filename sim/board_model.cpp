#include "board_model.hpp"

#include <cstring>

namespace {

constexpr std::size_t SETTINGS_WRITE_LENGTH = 3;

void set_header(answer_record& answer, uint8_t id, uint8_t status, std::size_t length) {
    answer.id = id;
    answer.status = status;
    answer.len_msb = static_cast<uint8_t>(length >> 8U);
    answer.len_lsb = static_cast<uint8_t>(length & 0xFFU);
}

} // namespace

std::size_t sim_execute(sim_board& board, const uint8_t* frame, std::size_t length,
                        answer_record& answer) {
    if (length < RECORD_HEADER_SIZE) {
        set_header(answer, length > 0 ? frame[0] : 0, SIM_STATUS_ERROR, 0);
        return 0;
    }
    const uint8_t id = frame[0];
    const std::size_t payload_length = record_length(frame[1], frame[2]);
    const uint8_t* payload = frame + RECORD_HEADER_SIZE;
    const bool complete = payload_length == length - RECORD_HEADER_SIZE;

    if (id == CMD_READ_SETTINGS && complete) {
        std::memcpy(answer.payload.data(), board.settings.data(), board.settings.size());
        set_header(answer, id, SIM_STATUS_OK, board.settings.size());
        return board.settings.size();
    }
    if (id == CMD_WRITE_SETTINGS && complete && payload_length == SETTINGS_WRITE_LENGTH) {
        board.settings = {1, payload[0], payload[1], payload[2]};
        board.settings_written = true;
        set_header(answer, id, SIM_STATUS_OK, 0);
        return 0;
    }
    set_header(answer, id, SIM_STATUS_ERROR, 0);
    return 0;
}
