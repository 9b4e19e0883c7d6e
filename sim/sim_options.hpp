// SPDX-License-Identifier: MIT
// boardsim's command line.
#pragma once

#include "answer_faults.hpp"
#include "flash_file.hpp"

constexpr int SIM_EXIT_USAGE = 2; // a bad option, or a flash file that cannot be written

struct sim_options {
    const char* link_path = nullptr;
    const char* flash_path = nullptr;
    const char* log_path = nullptr;
    const char* violations_path = nullptr;
    sim_settings settings{};
    sim_faults faults;
    sim_random_faults random_faults; // --random-faults: drawn afresh for every command
};

// Parses the options. Prints the usage and exits: with 0 for -h, with
// SIM_EXIT_USAGE and a line naming the fault for a bad option.
sim_options sim_parse_options(int argc, char** argv);
