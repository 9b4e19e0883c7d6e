// SPDX-License-Identifier: MIT
// Files that are the kernel's controls rather than data: a dump written
// into /proc/sys or sysfs, or a load read from them, acts on the system.
#pragma once

namespace boardlink {

// The name of the pseudo-file system that holds the open `fd` (proc,
// sysfs, cgroup, ...), or null for any other file system (ext4, tmpfs,
// ubifs, jffs2, devtmpfs, pipes, ...) or when fstatfs fails.
const char* path_pseudo_file_system(int fd);

} // namespace boardlink
