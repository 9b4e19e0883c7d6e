// SPDX-License-Identifier: MIT
// Ways the emulated board can misbehave when it answers, for the tests.
#pragma once

#include "frame.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <random>
#include <vector>

struct sim_faults {
    unsigned fault_at = 0;               // only the n-th command (from 1); 0: every command
    std::optional<uint8_t> status;       // answer status
    std::optional<uint8_t> letter;       // answer letter
    std::optional<unsigned> length;      // answer length field (the bytes carried stay)
    std::optional<std::size_t> truncate; // frame body cut to this many bytes
    // Zero bytes added behind the payload, counted in the length field.
    // Modelled on boards whose firmware answers with a fixed-size record:
    // assumed to pad with zeros, since nothing reads the padding.
    std::optional<std::size_t> pad;
    std::vector<uint8_t> before;      // raw bytes sent ahead of the answer frame
    std::vector<uint8_t> after;       // raw bytes sent behind it, in the same write
    unsigned delay_ms = 0;            // pause before answering
    unsigned trickle_ms = 0;          // one byte per write, this far apart
    std::optional<std::size_t> cut;   // hang up after sending this many bytes
    std::optional<std::size_t> stall; // send this many bytes, then nothing
    bool hangup = false;              // close the line instead of answering
    bool silent = false;              // never answer
    std::optional<unsigned> late_ms;  // send the good answer again this long after
    bool forget = false;              // answer writes as done, keep nothing

    bool operator==(const sim_faults&) const = default;
};

// Faults drawn at random, command by command, for soak tests: only those
// that the link's rules can detect, and delays under the host's time limit.
struct sim_random_faults {
    bool enabled = false;
    unsigned percent = 10;      // of the commands that get a fault
    unsigned max_delay_ms = 50; // the longest delay drawn
    // NOLINTNEXTLINE(cert-msc32-c,cert-msc51-cpp): seeded by --random-faults, to repeat a run
    std::mt19937 generator{1};
};

// The faults for the next command: none most of the time, else one of a bad
// letter, a length field above 1728 or beyond the frame, a frame shorter than
// a header, a dropped answer, or a delay.
sim_faults sim_draw_fault(sim_random_faults& random);

// Whether `faults` holds any fault at all.
bool sim_any_fault(const sim_faults& faults);

// Whether any fault strikes the command with this 1-based number.
bool sim_faults_apply(const sim_faults& faults, unsigned command_number);

// The bytes that go on the line for `answer` carrying `payload_length` bytes,
// with the answer faults applied when `faulty`.
std::vector<uint8_t> sim_answer_bytes(answer_record answer, std::size_t payload_length,
                                      const sim_faults& faults, bool faulty);

// Parses hex digit pairs, blanks and colons between them allowed. False on
// anything else.
bool sim_parse_hex(const char* text, std::vector<uint8_t>& out);
