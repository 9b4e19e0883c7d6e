// SPDX-License-Identifier: MIT
#include "trace.hpp"

#include "wire.hpp"

#include "clock.hpp"

#include <array>
#include <atomic>
#include <cctype>
#include <cstdarg>
#include <cstring>

namespace boardlink {

namespace {

// Writes trace lines to the stream its caller passes, each stamped with the milliseconds since a
// start time shared by the process. trace_record turns a record into text and hands it to
// trace_event, which prints through trace_line. The process-wide stream is only stored and handed
// out here; no line falls back to it.
constexpr std::size_t TRACED_PAYLOAD_BYTES = 8;

std::atomic<FILE*> trace_stream{nullptr};
std::atomic<int64_t> clock_start{0}; // 0: no link opened yet

double elapsed_ms() {
    const int64_t now = clock_now_ns();
    int64_t start = 0;
    // While clock_start is 0, this line's own time becomes the start, so it is stamped 0.000;
    // otherwise the exchange fails and the start stays.
    clock_start.compare_exchange_strong(start, now);
    return static_cast<double>(now - clock_start) / 1e6;
}

void trace_line(FILE* stream, const char* format, va_list args) {
    // Held over all the writes, so that lines from several threads do not mix within one another.
    flockfile(stream);
    fprintf(stream, "%10.3f ms  ", elapsed_ms());
    // Every caller has started the list; the analyzer does not follow it here.
    vfprintf(stream, format, args); // NOLINT(clang-analyzer-valist.Uninitialized)
    fputc('\n', stream);
    fflush(stream);
    funlockfile(stream);
}

} // namespace

void trace_set_stream(FILE* stream) {
    trace_stream = stream;
}

FILE* trace_stream_now() {
    return trace_stream.load(std::memory_order_relaxed);
}

// NOLINTNEXTLINE(cert-dcl50-cpp): printf-style, so the compiler checks every call
void trace_event(FILE* stream, const char* format, ...) {
    if (stream == nullptr) {
        return;
    }
    va_list args;
    va_start(args, format);
    trace_line(stream, format, args);
    va_end(args);
}

void trace_record(FILE* stream, const char* direction, const uint8_t* body, std::size_t size) {
    // A shorter record would have body[0] to body[3] read past its end.
    if (stream == nullptr || size < RECORD_HEADER_SIZE) {
        return;
    }
    std::array<char, 8> letter{};
    if (isprint(body[0]) != 0) {
        snprintf(letter.data(), letter.size(), "'%c'", body[0]);
    } else {
        snprintf(letter.data(), letter.size(), "0x%02x", body[0]);
    }
    // Commands carry an address in the fourth byte, answers a status.
    const bool command = direction[0] == '-';
    // Eight bytes take 24 characters and the " ..." four more, which leaves room for the
    // terminator: a 12-byte payload shows eight bytes, then the dots.
    std::array<char, 3 * TRACED_PAYLOAD_BYTES + 8> hex{};
    std::size_t used = 0;
    const std::size_t payload = size - RECORD_HEADER_SIZE;
    for (std::size_t i = 0; i < payload && i < TRACED_PAYLOAD_BYTES; ++i) {
        used += static_cast<std::size_t>(
            snprintf(hex.data() + used, hex.size() - used, " %02x", body[RECORD_HEADER_SIZE + i]));
    }
    if (payload > TRACED_PAYLOAD_BYTES) {
        snprintf(hex.data() + used, hex.size() - used, " ...");
    }
    // The length printed is the one the header claims, while the hex follows `size`, so the two
    // can differ.
    trace_event(stream, command ? "%s %s len %u addr 0x%02x:%s" : "%s %s len %u status %u:%s",
                direction, letter.data(), record_length(body[1], body[2]), body[3], hex.data());
}

void trace_restart_clock(bool traced) {
    clock_start = traced ? clock_now_ns() : 0;
}

} // namespace boardlink
