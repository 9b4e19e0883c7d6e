// SPDX-License-Identifier: MIT
// The wire trace: when a stream is set, one line per event, stamped with the
// time since the last link_open.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace boardlink {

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

// Restarts the trace's clock: called when a link opens. Without a trace to
// stamp (`traced` false) the clock is not read; the first traced line
// starts it.
void trace_restart_clock(bool traced);

} // namespace boardlink
