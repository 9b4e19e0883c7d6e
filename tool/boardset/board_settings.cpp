// SPDX-License-Identifier: MIT
#include "board_settings.hpp"

#include "stop_signals.hpp"

#include <array>
#include <cstdio>

const char* device_path = "/dev/ttyACM0";
uint32_t opt_ant = 0;
uint32_t opt_led_select = 0;
uint32_t opt_led_tx = 0;
int write_requested = 0;
link_handle board_link = nullptr;
command_record settings_command{};
// Both board commands take their answer in this record, so comparing or printing the block belongs
// after a successful read and before any write.
answer_record settings_answer{};

namespace {

// A run a stop signal ended did send its command: the user stopped it, and
// the program dies of the signal without claiming the send failed.
void say_send_failed() {
    if (tool_stop_signal() == 0) {
        puts("ERROR: FAIL TO SEND COMMAND");
    }
}

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

} // namespace

int read_board_settings() {
    settings_command.id = CMD_READ_SETTINGS;
    settings_command.len_msb = 0;
    settings_command.len_lsb = 0;
    settings_command.address = 0;
    const int result = link_transact(board_link, settings_command, &settings_answer);
    // A shorter answer never carried the values that would be printed.
    const bool whole_block =
        link_record_length(settings_answer.len_msb, settings_answer.len_lsb) >= SETTINGS_BLOCK_SIZE;
    if (result != -1 && settings_answer.status == LINK_STATUS_DONE && whole_block) {
        return 0;
    }
    if (result != -1) {
        // Refused here: the answer may have been another command's, and the
        // read's own still on its way to the next run.
        (void)link_settle(board_link);
    }
    say_send_failed();
    return -1;
}

int write_board_settings() {
    settings_command.id = CMD_WRITE_SETTINGS;
    settings_command.len_msb = 0;
    settings_command.len_lsb = 3;
    settings_command.address = 0;
    settings_command.payload[0] = static_cast<uint8_t>(opt_ant & 0xFFU);
    settings_command.payload[1] = static_cast<uint8_t>(opt_led_select & 0xFFU);
    settings_command.payload[2] = static_cast<uint8_t>(opt_led_tx & 0xFFU);
    if (link_transact(board_link, settings_command, &settings_answer) == -1) {
        say_send_failed();
        return -1;
    }
    return 0;
}

bool board_holds_requested() {
    const auto& block = settings_answer.payload;
    // A zero validity byte gives false even when the three values match, so the caller goes on to
    // write.
    return block[SETTINGS_DATAVALID] != 0 && block[SETTINGS_ANT] == opt_ant &&
           block[SETTINGS_LED_SELECT] == opt_led_select &&
           block[SETTINGS_LED_FUNCTION] == opt_led_tx;
}

void print_settings() {
    const auto& block = settings_answer.payload;
    printf("datavalid: %u\n", static_cast<unsigned>(block[SETTINGS_DATAVALID]));
    printf("ant: %u\n", static_cast<unsigned>(block[SETTINGS_ANT]));
    printf("led select: %u\n", static_cast<unsigned>(block[SETTINGS_LED_SELECT]));
    printf("led function: %u\n", static_cast<unsigned>(block[SETTINGS_LED_FUNCTION]));
}

bool parse_write_values(const char* text) {
    constexpr unsigned VALUE_MAX = 255;
    std::array<uint32_t*, 3> targets{&opt_ant, &opt_led_select, &opt_led_tx};
    std::array<uint32_t, 3> values{};
    std::size_t count = 0;
    const char* next = text;
    for (;;) {
        unsigned value = 0;
        int digits = 0;
        // What %u takes before its digits: white space, then one '+'.
        while (is_blank(*next)) {
            ++next;
        }
        if (*next == '+') {
            ++next;
        }
        for (; *next >= '0' && *next <= '9'; ++next, ++digits) {
            value = value * 10U + static_cast<unsigned>(*next - '0');
            if (value > VALUE_MAX) {
                return false;
            }
        }
        if (digits == 0) {
            return false;
        }
        values[count++] = value;
        if (*next == '\0') {
            break;
        }
        if (*next != ',' || count == values.size()) {
            return false;
        }
        ++next;
    }
    for (std::size_t i = 0; i < count; ++i) {
        *targets[i] = values[i];
    }
    return true;
}
