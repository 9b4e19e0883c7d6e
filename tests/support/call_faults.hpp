// SPDX-License-Identifier: MIT
// The tests' one way to make a system call fail or wait. An executable that
// links test_call_faults has read, write, poll, ioctl, close, fsync, renameat,
// pthread_mutex_lock, tcflush and openat wrapped (-Wl,--wrap=...), the link library's calls
// included. Each call first meets its ready-made fault (read and write) and
// then its hook; with neither armed it goes straight to the real call.
//
// Hooks are plain function pointers held atomically, so that a library
// thread still running after a test (a close in the background) never reads
// a half-changed hook.
#pragma once

#include <atomic>
#include <cstddef>
#include <poll.h>
#include <pthread.h>

namespace call_faults {

// What a hook decides for one call: let it through, or answer it itself with
// `result` (and errno `error` when `result` is -1).
struct outcome {
    bool answered = false;
    long result = 0;
    int error = 0;
};
constexpr outcome pass() {
    return {};
}
constexpr outcome fail(int error) {
    return {true, -1, error};
}
constexpr outcome answer(long result) {
    return {true, result, 0};
}

using read_hook = outcome (*)(int fd, void* buffer, std::size_t& count);
using write_hook = outcome (*)(int fd, const void* buffer, std::size_t& count);
using poll_hook = outcome (*)(pollfd* fds, nfds_t count, int timeout_ms);
using ioctl_hook = outcome (*)(int fd, unsigned long request, void* argument);
using descriptor_hook = outcome (*)(int fd);
using rename_hook = outcome (*)(int from_directory, const char* from, int to_directory,
                                const char* to);
using mutex_hook = outcome (*)(pthread_mutex_t* mutex);
using flush_hook = outcome (*)(int fd, int queue);
using openat_hook = outcome (*)(int directory, const char* path, int flags);

extern std::atomic<read_hook> on_read;
extern std::atomic<write_hook> on_write;
extern std::atomic<poll_hook> on_poll;
extern std::atomic<ioctl_hook> on_ioctl;
extern std::atomic<descriptor_hook> on_close;
extern std::atomic<descriptor_hook> on_fsync;
extern std::atomic<rename_hook> on_renameat;
extern std::atomic<mutex_hook> on_mutex_lock;
// tcflush, whose ioctl the C library makes inside itself, out of ioctl's reach.
extern std::atomic<flush_hook> on_tcflush;
extern std::atomic<openat_hook> on_openat;

// The real calls, for a hook that makes the call itself around its fault.
int real_close(int fd);
int real_fsync(int fd);

// A ready-made fault on the reads or the writes of one descriptor: short
// transfers, one failure, or failures that persist.
struct descriptor_fault {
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

extern descriptor_fault read_fault;
extern descriptor_fault write_fault;

} // namespace call_faults
