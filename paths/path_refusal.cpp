// SPDX-License-Identifier: MIT
#include "path_refusal.hpp"

#include <cerrno>
#include <cstring>

namespace boardlink {

namespace {

// strerror_r is the GNU one or the POSIX one, as the C library has it.
[[maybe_unused]] const char* error_text_of(int result, const char* buffer) {
    return result == 0 ? buffer : "Unknown error";
}
// The return type of strerror_r picks the overload: int the one above, char* this one. The GNU
// call may return a static string and leave the buffer unwritten, so its pointer is what counts.
[[maybe_unused]] const char* error_text_of(const char* text, const char* /*buffer*/) {
    return text;
}

} // namespace

// The text may lie in `buffer`, so it is good only until the buffer goes or is reused.
const char* path_reason(path_status status, int error, path_reason_text& buffer) {
    switch (status) {
    case path_status::refused_link:
        return PATH_REFUSED_LINK;
    case path_status::refused_lead:
        return PATH_REFUSED_LEAD;
    case path_status::refused_entry:
        return PATH_REFUSED_ENTRY;
    case path_status::resolved:
    case path_status::failed:
        break;
    }
    return error_text_of(strerror_r(error, buffer.data(), buffer.size()), buffer.data());
}

bool path_resolve_or_explain(const char* path, path_place& place, path_last last, bool must_exist,
                             path_reason_text& buffer, const char*& why) {
    path_status status = path_resolve(path, place, last);
    int error = errno;
    // A free name also resolves, so must_exist turns it into a failure with ENOENT.
    if (status == path_status::resolved && must_exist && !place.exists) {
        status = path_status::failed;
        error = ENOENT;
    }
    if (status == path_status::resolved) {
        why = nullptr;
        return true;
    }
    why = path_reason(status, error, buffer);
    // Set last, as strerror_r may change errno; a refusal reports EPERM whatever `error` held.
    errno = status == path_status::failed ? error : EPERM;
    return false;
}

} // namespace boardlink
