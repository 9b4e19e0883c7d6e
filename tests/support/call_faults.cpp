// SPDX-License-Identifier: MIT
#include "call_faults.hpp"

#include <cerrno>
#include <cstdarg>
#include <fcntl.h>
#include <unistd.h>

namespace call_faults {

// Puts a test between the program and some C library calls, to fail, shorten or replace them. The
// linker's --wrap option sends each call to its __wrap_ function, which asks the hook set for it
// and goes on to the __real_ function when the verdict is to pass. Reads and writes meet a
// ready-made descriptor fault before their hook. The hooks are process-wide atomic pointers, null
// meaning none, so one can be set or cleared while other threads make calls.
std::atomic<read_hook> on_read{nullptr};
std::atomic<write_hook> on_write{nullptr};
std::atomic<poll_hook> on_poll{nullptr};
std::atomic<ioctl_hook> on_ioctl{nullptr};
std::atomic<descriptor_hook> on_close{nullptr};
std::atomic<descriptor_hook> on_fsync{nullptr};
std::atomic<rename_hook> on_renameat{nullptr};
std::atomic<mutex_hook> on_mutex_lock{nullptr};
std::atomic<flush_hook> on_tcflush{nullptr};
std::atomic<openat_hook> on_openat{nullptr};

// Each aims at a single descriptor; calls on other descriptors neither fail nor count.
descriptor_fault read_fault;
descriptor_fault write_fault;

} // namespace call_faults

using namespace call_faults;

extern "C" {
// Under --wrap these names reach the library's own functions. A plain read() here would come back
// to __wrap_read instead.
ssize_t __real_read(int fd, void* buffer, size_t count);
ssize_t __real_write(int fd, const void* buffer, size_t count);
int __real_poll(pollfd* fds, nfds_t count, int timeout_ms);
int __real_ioctl(int fd, unsigned long request, ...);
int __real_close(int fd);
int __real_fsync(int fd);
int __real_renameat(int from_directory, const char* from, int to_directory, const char* to);
int __real_pthread_mutex_lock(pthread_mutex_t* mutex);
int __real_tcflush(int fd, int queue);
int __real_openat(int directory, const char* path, int flags, ...);
int __real_openat64(int directory, const char* path, int flags, ...);
}

namespace {

// The ready-made fault's verdict on one call, `count` capped when it lets
// the call through.
outcome strike(descriptor_fault& fault, int fd, size_t& count, bool reading) {
    if (fd != fault.fd) {
        return pass();
    }
    // Counted before any verdict, so a call that takes the one-off error also counts towards
    // give_up_after.
    const int call = ++fault.calls;
    // The exchange takes the error and clears it in one step, so just one call gets it even when
    // two threads race.
    if (const int error = fault.once_errno.exchange(0); error != 0) {
        return fail(error);
    }
    // Bounds a caller that retries forever: with give_up_after at 3, calls 1 to 3 take the course
    // below and the fourth gets the final result.
    if (call > fault.give_up_after) {
        // A persistent read error turns into end of file, the rest into EIO.
        return reading && fault.always_errno != 0 ? answer(0) : fail(EIO);
    }
    if (const int error = fault.always_errno; error != 0) {
        return fail(error);
    }
    // A cap of 0 means no cap. With a cap of 3, a request for 10 bytes becomes one for 3, so the
    // caller has to cope with a short transfer.
    if (fault.cap > 0 && count > fault.cap) {
        count = fault.cap;
    }
    return pass();
}

// The hook's outcome as the call's return: errno set on failure.
template <typename Result> Result answered(const outcome& verdict) {
    // Other results leave errno as it was, since callers may only rely on it after a failure.
    if (verdict.result == -1) {
        errno = verdict.error;
    }
    return static_cast<Result>(verdict.result);
}

// The hook's verdict, or pass when none is set.
template <typename Hook, typename... Arguments>
outcome ask(const std::atomic<Hook>& hook, Arguments&&... arguments) {
    // Loaded once: with a second load, a hook cleared between the test and the call would be
    // called through null.
    const Hook current = hook.load();
    return current == nullptr ? pass() : current(arguments...);
}

} // namespace

namespace call_faults {

// For hooks that still want the real effect: calling close() from a close hook would enter the
// wrapper, and so the hook, again.
int real_close(int fd) {
    return __real_close(fd);
}

int real_fsync(int fd) {
    return __real_fsync(fd);
}

} // namespace call_faults

extern "C" {

ssize_t __wrap_read(int fd, void* buffer, size_t count) {
    // strike takes count by reference, so a capped count is what both the hook and the real call
    // see.
    if (const outcome verdict = strike(read_fault, fd, count, true); verdict.answered) {
        return answered<ssize_t>(verdict);
    }
    if (const outcome verdict = ask(on_read, fd, buffer, count); verdict.answered) {
        return answered<ssize_t>(verdict);
    }
    return __real_read(fd, buffer, count);
}

ssize_t __wrap_write(int fd, const void* buffer, size_t count) {
    if (const outcome verdict = strike(write_fault, fd, count, false); verdict.answered) {
        return answered<ssize_t>(verdict);
    }
    if (const outcome verdict = ask(on_write, fd, buffer, count); verdict.answered) {
        return answered<ssize_t>(verdict);
    }
    return __real_write(fd, buffer, count);
}

int __wrap_poll(pollfd* fds, nfds_t count, int timeout_ms) {
    if (const outcome verdict = ask(on_poll, fds, count, timeout_ms); verdict.answered) {
        return answered<int>(verdict);
    }
    return __real_poll(fds, count, timeout_ms);
}

int __wrap_ioctl(int fd, unsigned long request, ...) {
    va_list arguments;
    va_start(arguments, request);
    // The argument's type depends on the request, so it is carried as a pointer and passed on
    // unexamined.
    void* argument = va_arg(arguments, void*);
    va_end(arguments);
    if (const outcome verdict = ask(on_ioctl, fd, request, argument); verdict.answered) {
        return answered<int>(verdict);
    }
    return __real_ioctl(fd, request, argument);
}

// When the hook answers, nothing is closed here: the descriptor stays open unless the hook itself
// calls real_close.
int __wrap_close(int fd) {
    if (const outcome verdict = ask(on_close, fd); verdict.answered) {
        return answered<int>(verdict);
    }
    return __real_close(fd);
}

int __wrap_fsync(int fd) {
    if (const outcome verdict = ask(on_fsync, fd); verdict.answered) {
        return answered<int>(verdict);
    }
    return __real_fsync(fd);
}

int __wrap_renameat(int from_directory, const char* from, int to_directory, const char* to) {
    if (const outcome verdict = ask(on_renameat, from_directory, from, to_directory, to);
        verdict.answered) {
        return answered<int>(verdict);
    }
    return __real_renameat(from_directory, from, to_directory, to);
}

// This call reports an error by returning its number, not through errno, so a hook imitates a
// failure by giving that number as the result.
int __wrap_pthread_mutex_lock(pthread_mutex_t* mutex) {
    if (const outcome verdict = ask(on_mutex_lock, mutex); verdict.answered) {
        return answered<int>(verdict);
    }
    return __real_pthread_mutex_lock(mutex);
}

int __wrap_tcflush(int fd, int queue) {
    if (const outcome verdict = ask(on_tcflush, fd, queue); verdict.answered) {
        return answered<int>(verdict);
    }
    return __real_tcflush(fd, queue);
}

namespace {

using openat_call = int (*)(int, const char*, int, ...);

// openat's mode, when its flags make one; then the hook, or `real`.
int open_through_hook(openat_call real, int directory, const char* path, int flags,
                      va_list arguments) {
    // A mode may be read only if the caller passed one. O_TMPFILE contains the O_DIRECTORY bit, so
    // all its bits are compared; a plain test for non-zero would also match an ordinary directory
    // open.
    const mode_t mode = (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE
                            ? static_cast<mode_t>(va_arg(arguments, unsigned int))
                            : 0;
    if (const outcome verdict = ask(on_openat, directory, path, flags); verdict.answered) {
        return answered<int>(verdict);
    }
    return real(directory, path, flags, mode);
}

} // namespace

// openat64 is the name with 64-bit file offsets on 32-bit systems, and what
// a build with _FILE_OFFSET_BITS=64 calls everywhere.
int __wrap_openat(int directory, const char* path, int flags, ...) {
    va_list arguments;
    va_start(arguments, flags);
    // The ellipsis can only be unpacked in the function that declares it, so the helper gets a
    // started list, and va_end stays here.
    const int result = open_through_hook(__real_openat, directory, path, flags, arguments);
    va_end(arguments);
    return result;
}

// Shares on_openat with the other name, so one hook catches an open whichever of the two the build
// calls.
int __wrap_openat64(int directory, const char* path, int flags, ...) {
    va_list arguments;
    va_start(arguments, flags);
    const int result = open_through_hook(__real_openat64, directory, path, flags, arguments);
    va_end(arguments);
    return result;
}
}
