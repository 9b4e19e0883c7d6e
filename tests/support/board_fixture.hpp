// SPDX-License-Identifier: MIT
// A fixture for end-to-end tests: an emulated board and the real tools.
#pragma once

#include "process.hpp"

#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

// The note a closed link ends a run with.
inline const std::string CLOSED = "Note : USB port closed \n";

class board_test : public ::testing::Test {
  protected:
    scratch_dir dir;
    std::unique_ptr<sim_process> sim;

    // (Re)starts the emulator with `args`, with a fresh frame log.
    void start_sim(const std::vector<std::string>& args) {
        sim.reset();
        std::remove(dir.file("frames.log").c_str());
        sim = std::make_unique<sim_process>(args, dir.file("frames.log"));
        ASSERT_TRUE(sim->started());
    }
    static process_result run_tool(const char* binary, const std::vector<std::string>& args) {
        std::vector<std::string> argv = tool_argv(binary);
        argv.insert(argv.end(), args.begin(), args.end());
        return run_process(argv);
    }
    // Runs `binary` with "-d" and the emulator's terminal before `args`.
    process_result on_board(const char* binary, std::vector<std::string> args) const {
        args.insert(args.begin(), {"-d", sim->tty()});
        return run_tool(binary, args);
    }
};
