// SPDX-License-Identifier: MIT
// Deciding where a dump goes: a descriptor of the caller's, or a name
// resolved under the rules for names that other users may have laid out.
#include "dump_output.hpp"

#include "dump_paths.hpp"
#include "named_descriptor.hpp"

#include "path_refusal.hpp"
#include "printable_text.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

using namespace boardlink;

namespace {

// As much of the name as a message shows, made printable.
using shown_path = std::array<char, 129>;

const char* shown(const char* path, shown_path& text) {
    printable_copy(path, text.data(), text.size());
    return text.data();
}

} // namespace

bool dump_fail(reg_error_text& error, const char* what, const char* path, int number) {
    shown_path text{};
    snprintf(error.data(), error.size(), "ERROR: cannot %s '%s': %s", what, shown(path, text),
             number == ESTALE ? DUMP_CHANGED : strerror(number));
    return false;
}

bool dump_refuse(reg_error_text& error, const char* path, const char* why) {
    shown_path text{};
    snprintf(error.data(), error.size(), "ERROR: cannot write '%s': %s", shown(path, text), why);
    return false;
}

bool dump_prepare(const char* path, dump_target& target, reg_error_text& error) {
    target.path = path;
    target.kind = dump_kind::file;
    // "-" is standard output, the bytes as they are.
    target.descriptor = std::strcmp(path, "-") == 0 ? STDOUT_FILENO : tool_named_descriptor(path);
    if (target.descriptor >= 0) {
        // Only a descriptor the caller handed over: the link's own are
        // opened later and never have these numbers.
        target.kind = dump_kind::descriptor;
        return fcntl(target.descriptor, F_GETFD) != -1 || dump_fail(error, "write", path, errno);
    }
    path_place& place = target.held.place;
    path_reason_text reason_text{};
    const char* why = nullptr;
    // The last entry is judged only if it is written in place: a file that
    // is replaced by rename gives nothing of itself.
    if (!path_resolve_or_explain(path, place, path_last::replaced, false, reason_text, why)) {
        return errno == EPERM ? dump_refuse(error, path, why)
                              : dump_fail(error, "create", path, errno);
    }
    if (!place.exists) {
        // The directory must take a new entry from this caller.
        return faccessat(place.directory, ".", W_OK | X_OK, AT_EACCESS) == 0 ||
               dump_fail(error, "create", path, errno);
    }
    const mode_t mode = place.info.st_mode;
    if (S_ISDIR(mode)) {
        return dump_fail(error, "write", path, EISDIR);
    }
    if (S_ISSOCK(mode)) {
        return dump_refuse(error, path, "a socket is not written");
    }
    if (!place.vouched && !S_ISREG(mode)) {
        return dump_refuse(error, path, PATH_REFUSED_ENTRY); // only a file can be replaced
    }
    if (path_owned_by_another_user(place)) {
        return dump_refuse(error, path, "another user's file in a shared directory is not written");
    }
    // The rules open applies, for the caller's effective ids; delivery opens
    // it for writing again and so checks them for good.
    return faccessat(place.directory, place.name.data(), W_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW) ==
               0 ||
           dump_fail(error, "write", path, errno);
}
