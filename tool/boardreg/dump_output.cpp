// SPDX-License-Identifier: MIT
// Deciding where a dump goes: a descriptor of the caller's, or a name
// resolved under the rules for shared directories.
#include "dump_output.hpp"

#include "dump_paths.hpp"
#include "named_descriptor.hpp"

#include "frame.hpp"
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

using namespace boardlink;

bool dump_fail(reg_error_text& error, const char* what, const char* path, int number) {
    snprintf(error.data(), error.size(), "ERROR: cannot %s '%.128s': %s", what, path,
             number == ESTALE ? DUMP_CHANGED : strerror(number));
    return false;
}

bool dump_refuse(reg_error_text& error, const char* path, const char* why) {
    snprintf(error.data(), error.size(), "ERROR: cannot write '%.128s': %s", path, why);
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
    switch (path_resolve(path, place)) {
    case path_status::refused_link:
        return dump_refuse(error, path, PATH_REFUSED_LINK);
    case path_status::failed:
        return dump_fail(error, "create", path, errno);
    case path_status::resolved:
        break;
    }
    if (!place.exists) {
        // The directory must take a new entry from this caller.
        return faccessat(place.directory, ".", W_OK | X_OK, AT_EACCESS) == 0 ||
               dump_fail(error, "create", path, errno);
    }
    if (S_ISDIR(place.info.st_mode)) {
        return dump_fail(error, "write", path, EISDIR);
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
