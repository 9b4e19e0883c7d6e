// SPDX-License-Identifier: MIT
// What the emulator saw, for the tests: the command frames it received and
// the burst sequence errors it found, each appended to a file of its own.
// Each file stops at a size (a host that sends without end must not fill
// the disk), and one that cannot be written ends its logging, not the
// emulator; either is said once on standard error. A record that would
// block (a fifo whose reader does not read) is dropped and counted rather
// than stalling the board, which must answer and stop whatever the files do.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

constexpr std::size_t SIM_LOG_LIMIT_DEFAULT = std::size_t{4} << 20;

// A descriptor that closes with its owner.
class sim_descriptor {
  public:
    sim_descriptor() = default;
    explicit sim_descriptor(int fd) : fd_(fd) {}
    ~sim_descriptor() { reset(); }
    sim_descriptor(const sim_descriptor&) = delete;
    sim_descriptor& operator=(const sim_descriptor&) = delete;
    sim_descriptor(sim_descriptor&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    sim_descriptor& operator=(sim_descriptor&& other) noexcept;
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    void reset(int fd = -1);

  private:
    int fd_ = -1;
};

// One record file: where it goes, how big it is, how big it may grow.
struct sim_record_file {
    sim_descriptor file; // non-blocking
    std::string path;
    std::size_t size = 0;    // what it held at the open, and what was added since
    std::size_t limit = 0;   // 0: none
    std::size_t dropped = 0; // records that would have blocked
};

struct sim_records {
    sim_record_file frames;     // one line of hex per frame received
    sim_record_file violations; // one line per burst sequence error
    std::size_t violations_written = 0;
};

// Opens the files that are named (null: not kept), each to stop at
// `limit` bytes; false with the reason in `why`. They are opened as the
// tools open what they write: another user's symlink, directory or file in
// a shared directory is refused, and so is a file with other names in a
// directory others may write (a hard link to a file of root's, say).
bool sim_open_records(sim_records& records, const char* frames_path, const char* violations_path,
                      std::size_t limit, std::string& why);

void sim_log_frame(sim_records& records, const uint8_t* frame, std::size_t length);

// Appends the errors in `seen` not yet written, each under the number of the
// command it was found at.
void sim_log_violations(sim_records& records, const std::vector<std::string>& seen,
                        unsigned command);
