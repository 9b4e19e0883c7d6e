// SPDX-License-Identifier: MIT
// The emulator at work: reads the host's command frames from the line and
// answers each as the board does, with the chosen faults.
#pragma once

#include "board_model.hpp"
#include "frame_log.hpp"
#include "frame_oracle.hpp"
#include "pty_line.hpp"
#include "sim_options.hpp"

struct sim_run {
    sim_options options;
    sim_board board{};
    sim_line line;
    sim_records records;
    sim_frame_decoder decoder; // the host's commands, as the emulator reads them
    unsigned commands = 0;
    bool hung_up = false;
    bool line_gone = false;    // a --line that hung up and can never come back
    unsigned power_losses = 0; // hang-ups of a device line, each a fresh start
};

// Serves until a stop is requested or the line is hung up.
void sim_serve(sim_run& run);

// Takes bytes as they came from the line: each command frame they close is
// carried out and answered on the line (when there is one).
void sim_take_bytes(sim_run& run, const uint8_t* data, std::size_t size);

// What a power loss takes from the board: its open burst, and the frame it
// was reading; at power-up it ignores what comes before the first END.
void sim_power_loss(sim_run& run);

// The count of burst sequence errors, on standard error.
void sim_report_violations(const sim_run& run);
