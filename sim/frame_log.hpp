// SPDX-License-Identifier: MIT
// What the emulator saw, for the tests: the command frames it received and
// the burst sequence errors it found, each appended to a file of its own.
// Each file stops at a size (a host that sends without end must not fill
// the disk), and one that cannot be written ends its logging, not the
// emulator; either is said once on standard error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

constexpr std::size_t SIM_LOG_LIMIT_DEFAULT = std::size_t{4} << 20;

struct sim_file_closer {
    void operator()(FILE* file) const { fclose(file); }
};
using sim_file = std::unique_ptr<FILE, sim_file_closer>;

// One record file: where it goes, how big it is, how big it may grow.
struct sim_record_file {
    sim_file file;
    std::string path;
    std::size_t size = 0;  // what it held at the open, and what was added since
    std::size_t limit = 0; // 0: none
};

struct sim_records {
    sim_record_file frames;     // one line of hex per frame received
    sim_record_file violations; // one line per burst sequence error
    std::size_t violations_written = 0;
};

// Opens the files that are named (null: not kept), each to stop at
// `limit` bytes; false with the reason in `why`.
bool sim_open_records(sim_records& records, const char* frames_path, const char* violations_path,
                      std::size_t limit, std::string& why);

void sim_log_frame(sim_records& records, const uint8_t* frame, std::size_t length);

// Appends the errors in `seen` not yet written, each under the number of the
// command it was found at.
void sim_log_violations(sim_records& records, const std::vector<std::string>& seen,
                        unsigned command);
