// SPDX-License-Identifier: MIT
// The one-step resolve, for a name where nothing is to be judged.
#include "path_walk.hpp"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/openat2.h>
#endif

namespace boardlink {

path_status path_resolve_quick(const char* path, path_place& place) {
#if defined(SYS_openat2) && defined(RESOLVE_NO_SYMLINKS)
    path_release(place);
    place = path_place{};
    if (path == nullptr) {
        return path_resolve(path, place);
    }
    open_how how{};
    how.flags = O_PATH | O_NOFOLLOW | O_CLOEXEC;
    how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    const auto entry = static_cast<int>(syscall(SYS_openat2, AT_FDCWD, path, &how, sizeof(how)));
    if (entry >= 0) {
        struct stat info {};
        // O_PATH | O_NOFOLLOW hands back a symlink at the end as itself: walked instead.
        if (fstat(entry, &info) == 0 && !S_ISDIR(info.st_mode) && !S_ISLNK(info.st_mode) &&
            info.st_nlink == 1 && path_owner_trusted(info.st_uid)) {
            place.entry = entry;
            place.path = path;
            place.exists = true;
            place.info = info;
            return path_status::resolved;
        }
        close(entry);
    }
#endif
    return path_resolve(path, place);
}

} // namespace boardlink
