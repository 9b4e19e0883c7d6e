// SPDX-License-Identifier: MIT
#include "reg_request.hpp"

#include <cstdarg>
#include <cstdio>

// NOLINTNEXTLINE(cert-dcl50-cpp): printf-style, so the compiler checks every call
reg_parse_result reg_refuse(reg_error_text& error, const char* format, ...) {
    va_list args;
    va_start(args, format);
    vsnprintf(error.data(), error.size(), format, args);
    va_end(args);
    return reg_parse_result::error;
}
