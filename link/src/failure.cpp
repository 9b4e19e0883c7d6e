// SPDX-License-Identifier: MIT
// The calling thread's last failure, and where it is traced.
#include "failure.hpp"

#include "trace.hpp"

#include <cstdarg>
#include <cstring>

namespace boardlink {

namespace {

constexpr std::size_t REASON_SIZE = 160;

thread_local std::array<char, REASON_SIZE> last_reason{};
thread_local link_failure last_kind = LINK_FAILURE_NONE;
// The trace of the handle whose call this thread is in, when it has one.
thread_local FILE* scoped_trace = nullptr;
thread_local bool scoped_trace_set = false;

// strerror_r comes in two flavours: GNU returns the text, POSIX fills the buffer.
[[maybe_unused]] const char* error_text_of(int result, const char* buffer) {
    return result == 0 ? buffer : "Unknown error";
}
[[maybe_unused]] const char* error_text_of(const char* text, const char* /*buffer*/) {
    return text;
}

} // namespace

failure_trace_scope::failure_trace_scope(FILE* stream)
    : saved_stream_(scoped_trace), saved_set_(scoped_trace_set) {
    scoped_trace = stream;
    scoped_trace_set = true;
}

failure_trace_scope::~failure_trace_scope() {
    scoped_trace = saved_stream_;
    scoped_trace_set = saved_set_;
}

const char* failure_error_text(int error, std::array<char, FAILURE_ERROR_TEXT_SIZE>& buffer) {
    return error_text_of(strerror_r(error, buffer.data(), buffer.size()), buffer.data());
}

int failure_set_system(link_failure kind, const char* what, int error) {
    std::array<char, FAILURE_ERROR_TEXT_SIZE> text{};
    return failure_set(kind, "%s: %s", what, failure_error_text(error, text));
}

// NOLINTNEXTLINE(cert-dcl50-cpp): printf-style, so the compiler checks every call
int failure_set(link_failure kind, const char* format, ...) {
    last_kind = kind;
    va_list args;
    va_start(args, format);
    // NOLINTNEXTLINE(clang-analyzer-valist.Uninitialized): started just above
    vsnprintf(last_reason.data(), last_reason.size(), format, args);
    va_end(args);
    trace_event(scoped_trace_set ? scoped_trace : trace_stream_now(), "failed: %s",
                last_reason.data());
    return -1;
}

const char* failure_last_reason() {
    return last_reason.data();
}

link_failure failure_last_kind() {
    return last_kind;
}

} // namespace boardlink
