// SPDX-License-Identifier: MIT
// Why the link failed: each thread keeps the kind and reason of its own last
// failure, which link_last_failure and link_last_error give back.
#pragma once

#include <boardlink/link.h>

#include <array>
#include <cstddef>
#include <cstdio>

namespace boardlink {

// Sets the calling thread's failure kind and reason (printf-style) and
// traces it. Returns -1, so that a failing path can end with
// `return failure_set(...)`.
__attribute__((format(printf, 2, 3))) int failure_set(link_failure kind, const char* format, ...);

constexpr std::size_t FAILURE_ERROR_TEXT_SIZE = 128;

// The system's text for an error number, safe while other threads run.
const char* failure_error_text(int error, std::array<char, FAILURE_ERROR_TEXT_SIZE>& buffer);

// Fails with `what` and the system's text for `error`; -1.
int failure_set_system(link_failure kind, const char* what, int error);

// The calling thread's last reason; "" before any failure.
const char* failure_last_reason();
link_failure failure_last_kind();

// While it lives, the calling thread's failures are traced to `stream` (a
// handle's own trace, null for none) rather than to the process's trace.
class failure_trace_scope {
  public:
    explicit failure_trace_scope(FILE* stream);
    ~failure_trace_scope();
    failure_trace_scope(const failure_trace_scope&) = delete;
    failure_trace_scope& operator=(const failure_trace_scope&) = delete;

  private:
    FILE* saved_stream_;
    bool saved_set_;
};

} // namespace boardlink
