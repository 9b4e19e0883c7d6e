// SPDX-License-Identifier: MIT
// boardsim's command line.
#pragma once

#include "answer_faults.hpp"
#include "flash_file.hpp"
#include "frame_log.hpp"

#include <string>

constexpr int SIM_EXIT_USAGE = 2; // a bad option, or a flash file that cannot be written

struct sim_options {
    const char* link_path = nullptr;
    const char* line_path = nullptr; // serve this terminal instead of a pseudo-terminal
    const char* flash_path = nullptr;
    const char* log_path = nullptr;
    const char* violations_path = nullptr;
    std::size_t log_limit = SIM_LOG_LIMIT_DEFAULT; // bytes of each record file; 0: none
    sim_settings settings{};
    sim_faults faults;
    sim_random_faults random_faults; // --random-faults: drawn afresh for every command
};

enum class sim_parse_outcome { run, help, version, usage_error };

struct sim_parse_result {
    sim_parse_outcome outcome;
    std::string reason; // usage_error: what is wrong ("bad delay: x")
};

// Parses the options into `options`; prints nothing.
sim_parse_result sim_parse_options(int argc, char** argv, sim_options& options);

// The usage text, made from the same table as the parser.
const char* sim_usage();
