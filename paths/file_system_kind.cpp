// SPDX-License-Identifier: MIT
#include "file_system_kind.hpp"

#include <sys/vfs.h>

namespace boardlink {

namespace {

// Their magic numbers, as the kernel's include/uapi/linux/magic.h has them
// (not every C library's copy has them all).
struct pseudo_file_system {
    unsigned long magic;
    const char* name;
};

constexpr pseudo_file_system PSEUDO_FILE_SYSTEMS[] = {
    {0x9fa0, "proc"},           {0x62656572, "sysfs"},       {0x27e0eb, "cgroup"},
    {0x63677270, "cgroup2"},    {0x64626720, "debugfs"},     {0x74726163, "tracefs"},
    {0x73636673, "securityfs"}, {0x62656570, "configfs"},    {0xde5e81e4, "efivarfs"},
    {0xcafe4a11, "bpf"},        {0x42494e4d, "binfmt_misc"}, {0xf97cff8c, "selinuxfs"},
    {0x6165676c, "pstore"},     {0x65735543, "fusectl"},
};

} // namespace

const char* path_pseudo_file_system(int fd) {
    struct statfs info {};
    if (fstatfs(fd, &info) != 0) {
        return nullptr;
    }
    // f_type is signed on some architectures: compare the low 32 bits.
    const auto magic = static_cast<unsigned long>(info.f_type) & 0xffffffffUL;
    for (const auto& kind : PSEUDO_FILE_SYSTEMS) {
        if (kind.magic == magic) {
            return kind.name;
        }
    }
    return nullptr;
}

} // namespace boardlink
