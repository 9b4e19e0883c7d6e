// SPDX-License-Identifier: MIT
#include "board_settings.hpp"

#include <cstdio>

// Reads and writes the board's settings as single command and answer exchanges over board_link,
// which has to be opened elsewhere before either function runs. Both fill the same
// settings_command and pass the same settings_answer, so the values of a read have to be used
// before the next exchange.
const char* device_path = "/dev/ttyACM0";
uint32_t opt_ant = 0;
uint32_t opt_led_select = 0;
uint32_t opt_led_tx = 0;
int write_requested = 0;
link_handle board_link = nullptr;
command_record settings_command{};
answer_record settings_answer{};

namespace {

constexpr uint8_t STATUS_OK = 1;

} // namespace

int read_board_settings() {
    settings_command.id = CMD_READ_SETTINGS;
    settings_command.len_msb = 0;
    settings_command.len_lsb = 0;
    settings_command.address = 0;
    const int result = link_transact(board_link, settings_command, &settings_answer);
    // A shorter answer never carried the values that would be printed.
    const bool whole_block =
        record_length(settings_answer.len_msb, settings_answer.len_lsb) >= SETTINGS_BLOCK_SIZE;
    // On success the values stay in settings_answer for the caller; all three conditions must hold
    // before they are used.
    if (result != -1 && settings_answer.status == STATUS_OK && whole_block) {
        return 0;
    }
    puts("ERROR: FAIL TO SEND COMMAND");
    return -1;
}

int write_board_settings() {
    settings_command.id = CMD_WRITE_SETTINGS;
    settings_command.len_msb = 0;
    settings_command.len_lsb = 3;
    settings_command.address = 0;
    // Only the low byte of each option is sent: 256 goes out as 0.
    settings_command.payload[0] = static_cast<uint8_t>(opt_ant & 0xFFU);
    settings_command.payload[1] = static_cast<uint8_t>(opt_led_select & 0xFFU);
    settings_command.payload[2] = static_cast<uint8_t>(opt_led_tx & 0xFFU);
    if (link_transact(board_link, settings_command, &settings_answer) == -1) {
        puts("ERROR: FAIL TO SEND COMMAND");
        return -1;
    }
    return 0;
}
