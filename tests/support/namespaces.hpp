// SPDX-License-Identifier: MIT
// What a test that needs a namespace of its own asks first: whether this
// process may have one here. Root in a default container has no
// CAP_SYS_ADMIN, a plain chroot's / is no mount point, and an ordinary user
// has neither; such a test then skips with the reason.
#pragma once

// Null when a child of this process can have a mount namespace of its own,
// make / private in it and mount a tmpfs there (and, with `programs`, finds
// the unshare and mount programs); else why not. Probed once, in a child.
const char* mount_namespace_refusal(bool programs = false);

// The same for a UTS namespace, set up by the unshare program.
const char* uts_namespace_refusal();
