// SPDX-License-Identifier: MIT
// Why the link failed, and the wire trace: the serial layer's diagnostics.
//
// Each thread keeps the reason for its own last failure. The trace, when a
// stream is set, gets one line per event, stamped with the time since the
// last link_open.
#pragma once

#include "frame.hpp"
#include <boardlink/link.hpp>

#include <array>
#include <cstdio>

namespace boardlink {

// Sets the calling thread's failure kind and reason (printf-style) and
// traces it. Returns -1, so that a failing path can end with
// `return trace_fail(...)`.
__attribute__((format(printf, 2, 3))) int trace_fail(link_failure kind, const char* format, ...);

constexpr std::size_t TRACE_ERROR_TEXT_SIZE = 128;

// The system's text for an error number, safe while other threads run.
const char* trace_error_text(int error, std::array<char, TRACE_ERROR_TEXT_SIZE>& buffer);

// Fails with `what` and the system's text for `error`; -1.
int trace_fail_system(link_failure kind, const char* what, int error);

// The calling thread's last reason; "" before any failure.
const char* trace_last_error();
link_failure trace_last_failure();

// Sets the process's trace stream; null turns the trace off.
void trace_set_stream(FILE* stream);

// The process's trace stream, or null: an exchange takes it into its rules
// at its start; open, close and failures trace to it as they happen.
FILE* trace_stream_now();

// One trace line (printf-style) on `stream`; nothing when it is null.
__attribute__((format(printf, 2, 3))) void trace_event(FILE* stream, const char* format, ...);

// A record as it crossed the line: `direction` "->" for a command, "<-" for
// an answer; the header, then the first payload bytes in hex.
void trace_record(FILE* stream, const char* direction, const uint8_t* body, std::size_t size);

// Restarts the trace's clock: called when a link opens.
void trace_restart_clock();

} // namespace boardlink
