// SPDX-License-Identifier: MIT
#include "syscall_faults.hpp"

#include <cerrno>
#include <unistd.h>

syscall_fault read_fault;
syscall_fault write_fault;

extern "C" {
ssize_t __real_read(int fd, void* buffer, size_t count);
ssize_t __real_write(int fd, const void* buffer, size_t count);

namespace {

// -1 with errno set when a fault strikes; 0 to let the call through, with
// `count` capped.
int strike(syscall_fault& fault, int fd, size_t& count, bool& ended) {
    ended = false;
    if (fd != fault.fd) {
        return 0;
    }
    const int call = ++fault.calls;
    if (const int error = fault.once_errno.exchange(0); error != 0) {
        errno = error;
        return -1;
    }
    if (call > fault.give_up_after) {
        ended = true;
        return 0;
    }
    if (const int error = fault.always_errno; error != 0) {
        errno = error;
        return -1;
    }
    if (fault.cap > 0 && count > fault.cap) {
        count = fault.cap;
    }
    return 0;
}

} // namespace

ssize_t __wrap_read(int fd, void* buffer, size_t count) {
    bool ended = false;
    if (strike(read_fault, fd, count, ended) != 0) {
        return -1;
    }
    if (ended && read_fault.always_errno != 0) {
        return 0; // the persistent error turns into end of file
    }
    if (ended) {
        errno = EIO; // end of file, retried, turns into an error
        return -1;
    }
    return __real_read(fd, buffer, count);
}

ssize_t __wrap_write(int fd, const void* buffer, size_t count) {
    bool ended = false;
    if (strike(write_fault, fd, count, ended) != 0) {
        return -1;
    }
    if (ended) {
        errno = EIO;
        return -1;
    }
    return __real_write(fd, buffer, count);
}
}
