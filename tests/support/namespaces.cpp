// SPDX-License-Identifier: MIT
#include "namespaces.hpp"

#include <cstdlib>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Runs `try_it` in a child: its exit status, or -1 when it did not end by exit.
template <typename Body> int in_child(Body try_it) {
    const pid_t child = fork();
    if (child == 0) {
        // _exit skips the exit handlers and stdio buffers copied from the parent; whatever
        // namespace the body entered goes with the child.
        _exit(try_it());
    }
    int status = 0;
    // A failed fork is caught before waitpid, which would otherwise wait for any child, given -1.
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) {
        return -1;
    }
    return WEXITSTATUS(status);
}

bool on_path(const char* program) {
    const char* path = getenv("PATH");
    std::string folders = path != nullptr ? path : "/usr/bin:/bin";
    for (std::size_t from = 0; from <= folders.size();) {
        // The last folder has no colon after it, so npos is cut to the length: "/a:/b" gives 0 to
        // 2, then 3 to 5, and from = 6 ends the loop.
        const std::size_t to = std::min(folders.find(':', from), folders.size());
        const std::string candidate = folders.substr(from, to - from) + "/" + program;
        if (access(candidate.c_str(), X_OK) == 0) {
            return true;
        }
        from = to + 1;
    }
    return false;
}

int probe_mounts() {
    char folder[] = "/tmp/namespace-probe.XXXXXX";
    if (mkdtemp(folder) == nullptr) {
        return 1;
    }
    const int result = in_child([&] {
        if (unshare(CLONE_NEWNS) != 0) {
            return 2;
        }
        // Must come before the tmpfs mount: on a shared / the new mount would propagate back to
        // the parent's namespace.
        if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            return 3;
        }
        return mount("tmpfs", folder, "tmpfs", 0, "size=16k") == 0 ? 0 : 4;
    });
    // The tmpfs was mounted only in the child's namespace, so here the folder is still an empty
    // directory that rmdir can remove.
    rmdir(folder);
    return result;
}

} // namespace

const char* mount_namespace_refusal(bool programs) {
    static const int probed = probe_mounts();
    // PATH is searched anew on each such call, and a missing program is reported ahead of the
    // stored probe result.
    if (programs && (!on_path("unshare") || !on_path("mount"))) {
        return "needs the unshare and mount programs (util-linux, mount)";
    }
    switch (probed) {
    case 0:
        return nullptr;
    case 2:
        return "needs a mount namespace of its own: not here (an ordinary user, or root "
               "without CAP_SYS_ADMIN)";
    case 3:
        return "needs / to be a mount point, to make it private in its own namespace (a "
               "plain chroot's is not)";
    case 4:
        return "needs to mount a tmpfs in its own mount namespace: not allowed here";
    // Takes 1 (no scratch folder) and -1 (no fork, or a child that did not exit normally).
    default:
        return "needs a mount namespace of its own: the probe failed";
    }
}

const char* uts_namespace_refusal() {
    static const int probed = in_child([] { return unshare(CLONE_NEWUTS) == 0 ? 0 : 1; });
    if (!on_path("unshare")) {
        return "needs the unshare program (util-linux)";
    }
    return probed == 0 ? nullptr
                       : "needs a UTS namespace of its own: not here (an ordinary user, or "
                         "root without CAP_SYS_ADMIN)";
}
