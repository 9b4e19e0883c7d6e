// SPDX-License-Identifier: MIT
// What the emulator saw, for the tests: the command frames it received and
// the burst sequence errors it found, each appended to a file of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

struct sim_file_closer {
    void operator()(FILE* file) const { fclose(file); }
};
using sim_file = std::unique_ptr<FILE, sim_file_closer>;

struct sim_records {
    sim_file frames;     // one line of hex per frame received
    sim_file violations; // one line per burst sequence error
    std::size_t violations_written = 0;
};

// Opens the files that are named (null: not kept); false with the reason in `why`.
bool sim_open_records(sim_records& records, const char* frames_path, const char* violations_path,
                      std::string& why);

void sim_log_frame(sim_records& records, const uint8_t* frame, std::size_t length);

// Appends the errors in `seen` not yet written, each under the number of the
// command it was found at.
void sim_log_violations(sim_records& records, const std::vector<std::string>& seen,
                        unsigned command);
