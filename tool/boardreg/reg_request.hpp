// SPDX-License-Identifier: MIT
// What a boardreg command line asks for, once parsed and checked.
#pragma once

#include "reg_error_text.hpp"

#include <cstdint>

enum class reg_command { get, set, dump, load, list };

constexpr int REG_DEFAULT_TIMEOUT_MS = 5000;

struct reg_request {
    const char* device_path = "/dev/ttyACM0";
    int timeout_ms = REG_DEFAULT_TIMEOUT_MS; // -t; 0 waits without limit (the link's own type)
    bool status_check = true;                // -i turns it off
    bool trace = false;                      // --trace
    bool padded_answers = false;             // --padded-answers
    reg_command command = reg_command::get;
    uint8_t address = 0;
    uint8_t value = 0;          // set
    uint16_t count = 0;         // dump
    const char* file = nullptr; // load: the input; dump: the raw output (-o)
};

enum class reg_parse_result { run, help, version, error };

// Writes the message (printf-style, one line, no newline) into `error`;
// returns reg_parse_result::error, for `return reg_refuse(...)`.
__attribute__((format(printf, 2, 3))) reg_parse_result reg_refuse(reg_error_text& error,
                                                                  const char* format, ...);
