// SPDX-License-Identifier: MIT
// Faults injected at the system-call boundary: the test executables that
// link syscall_faults.cpp are linked with -Wl,--wrap=read,--wrap=write, so
// every read and write, the link library's included, passes through here.
// Nothing changes for a descriptor that no fault is armed on.
#pragma once

#include <atomic>
#include <cstddef>

struct syscall_fault {
    std::atomic<int> fd{-1};          // the descriptor it strikes
    std::atomic<std::size_t> cap{0};  // >0: no call moves more than this many bytes
    std::atomic<int> once_errno{0};   // fail the next call once with this errno
    std::atomic<int> always_errno{0}; // fail every call with this errno
    std::atomic<int> calls{0};        // calls made on `fd`
    // After this many calls a persistent error turns into end of file, and
    // end of file into EIO, so that a loop that retries either ends and the
    // calls can be counted.
    std::atomic<int> give_up_after{100};

    void arm(int descriptor) {
        cap = 0;
        once_errno = 0;
        always_errno = 0;
        calls = 0;
        fd = descriptor;
    }
    void disarm() { fd = -1; }
};

extern syscall_fault read_fault;
extern syscall_fault write_fault;
