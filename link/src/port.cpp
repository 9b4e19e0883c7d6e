// SPDX-License-Identifier: MIT
// The serial port: the terminal settings, opening and closing.
//
// The link's own descriptor is non-blocking and never one of the standard
// streams' numbers; see exchange.cpp for how it is read.
#include "port.hpp"
#include "descriptor.hpp"
#include "device_lock.hpp"
#include "line_settling.hpp"
#include "line_wait.hpp"
#include "settings.hpp"
#include "unsent_output.hpp"

#include "failure.hpp"
#include "frame.hpp"
#include "handle_turn.hpp"
#include "line_settings.hpp"
#include "path_refusal.hpp"
#include "printable_text.hpp"
#include "terminal_device.hpp"
#include "trace.hpp"

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <new>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace boardlink {

namespace {

// Puts the line in raw mode under the device lock, since another program's
// exchange may be under way, and keeps the lock when `hold`; false after
// printing why, as open does.
bool configure_under_lock(int fd, const char* path, bool hold, const termios& settings,
                          const link_options& options) {
    device_lock device(fd, rules_of(options));
    if (!device.may_go_ahead()) {
        if (options.quiet == 0) {
            // The reason (who holds the lock) is the first thing to read.
            printf("ERROR: failed to open COM port %s - %s\n", printable_name(path).c_str(),
                   failure_last_reason());
        }
        return false;
    }
    if (line_configure(fd, settings) == 0) {
        if (hold) {
            device.keep();
        }
        return true;
    }
    failure_set_system(LINK_FAILURE_OPEN, "the line cannot be configured", errno);
    if (options.quiet == 0) {
        printf("ERROR: failed to configure COM port %s\n", printable_name(path).c_str());
    }
    return false;
}

// The device at `path`, found as the path walk resolves names (another
// user's symlinks and directories lead only to that user's files) and
// opened only when its device number is a terminal's, and kept only when it
// is a terminal that is not the caller's own; its settings are read into
// `settings` on the way (the check that it is a terminal). -1 with `reason` set.
int open_line(const char* path, std::array<char, FAILURE_ERROR_TEXT_SIZE>& text,
              const char*& reason, termios& settings) {
    path_holder held;
    const path_status status = path_resolve_quick(path, held.place);
    if (status != path_status::resolved || !held.place.exists) {
        path_reason_text why{};
        reason = path_reason(status, status == path_status::resolved ? ENOENT : errno, why);
        std::snprintf(text.data(), text.size(), "%s", reason);
        reason = text.data();
        return -1;
    }
    // Opening a fifo, a file or another device by mistake must not touch it.
    const mode_t mode = held.place.info.st_mode;
    if (!S_ISCHR(mode)) {
        reason = S_ISDIR(mode) ? failure_error_text(EISDIR, text) : "not a terminal";
        return -1;
    }
    reason = path_terminal_refusal(held.place.info.st_rdev);
    if (reason != nullptr) {
        return -1;
    }
    // O_NOCTTY: a program without a controlling terminal (a service, cron)
    // must not get the board as one, or an unplug sends it SIGHUP.
    const int fd = path_open(held.place, O_RDWR | O_SYNC | O_NONBLOCK);
    if (fd < 0) {
        reason = errno == ESTALE ? "the path changed while it was opened"
                                 : failure_error_text(errno, text);
        return -1;
    }
    if (tcgetattr(fd, &settings) != 0) {
        reason = "not a terminal";
    } else {
        reason = path_own_terminal_refusal(fd);
    }
    if (reason != nullptr) {
        close(fd);
        return -1;
    }
    return fd;
}

void free_cell(link_cell* cell) {
    turn_finish(*cell);
    cell->~link_cell();
    std::free(cell);
}

// A fresh cell with its wake-up pipe; null with the failure set.
link_cell* new_cell() {
    // malloc and placement new, not new: the tools need no C++ runtime.
    void* memory = std::malloc(sizeof(link_cell));
    if (memory == nullptr) {
        failure_set(LINK_FAILURE_OPEN, "out of memory");
        return nullptr;
    }
    // cppcheck-suppress legacyUninitvar ; placement new initialises it
    auto* cell = new (memory) link_cell{};
    if (turn_prepare(*cell) != 0) {
        const int error = errno;
        free_cell(cell);
        failure_set_system(LINK_FAILURE_OPEN, "no wake-up pipe", error);
        return nullptr;
    }
    return cell;
}

} // namespace

int port_open(link_handle* out, const char* path, bool hold) {
    return port_open_with(out, path, hold, nullptr);
}

int port_open_with(link_handle* out, const char* path, bool hold, const link_options* own) {
    const link_options options = own != nullptr ? *own : options_now();
    const failure_trace_scope failures(options.trace);
    if (out == nullptr || path == nullptr) {
        return failure_set(LINK_FAILURE_ARGUMENT, "a null argument");
    }
    if (line_prepare_abandon() != 0) {
        return failure_set_system(LINK_FAILURE_OPEN, "no wake-up pipe", errno);
    }
    link_cell* cell = new_cell();
    if (cell == nullptr) {
        return -1;
    }
    std::array<char, FAILURE_ERROR_TEXT_SIZE> text{};
    const char* reason = nullptr;
    termios settings{};
    int fd = open_line(path, text, reason, settings);
    if (fd >= 0) {
        fd = descriptor_above_standard_streams(fd);
        reason = fd < 0 ? failure_error_text(errno, text) : nullptr;
    }
    if (fd < 0) {
        if (options.quiet == 0) {
            printf("ERROR: failed to open COM port %s - %s\n", printable_name(path).c_str(),
                   reason);
        }
        failure_set(LINK_FAILURE_OPEN, "%s", reason);
        free_cell(cell);
        return -1;
    }
    if (!configure_under_lock(fd, path, hold, settings, options)) {
        close(fd);
        free_cell(cell);
        return -1;
    }
    cell->fd = fd;
    cell->held = hold ? 1 : 0;
    if (hold) {
        // The opening thread holds the link: it owns the turn until release.
        cell->turn_owner = pthread_self();
        cell->turn_depth = 1;
    }
    if (own != nullptr) {
        cell->has_own = 1;
        cell->own = *own;
    }
    *out = cell;
    trace_restart_clock(options.trace != nullptr);
    if (FILE* trace = options.trace; trace != nullptr) {
        trace_event(trace, "opened %s", printable_name(path).c_str());
    }
    return 0;
}

int serial_open(link_handle* out, const char* path) {
    return port_open(out, path, false);
}

int serial_close(link_handle handle) {
    if (handle == nullptr) {
        return failure_set(LINK_FAILURE_ARGUMENT, "a null handle");
    }
    // Another thread's call ends first, its line settled, and leaves.
    turn_wait_out_others(*handle);
    // A held run ends on a quiet line, as at its release: a copy that came
    // one command late is drained here, and the run reported as failed.
    const bool quiet = quiet_for(*handle);
    const failure_trace_scope failures(rules_for(*handle).trace);
    const bool run_ended =
        handle->answered == 0 || exchange_end_held_run(*handle, rules_for(*handle)) == 0;
    // Released before a close that the driver may hold up on output the
    // board never took; after an answer there is none, and the close itself
    // releases the lock.
    int closed = 0;
    if (handle->answered != 0) {
        closed = close(handle->fd);
    } else {
        if (handle->held != 0) {
            handle->held = 0;
            flock(handle->fd, LOCK_UN);
        }
        closed = close_line(handle->fd);
    }
    const int error = errno;
    free_cell(handle);
    if (closed == 0) {
        if (!quiet) {
            puts(LINK_CLOSED_NOTE);
        }
        // The reason the run's end set stays the last failure.
        return run_ended ? 0 : -1;
    }
    std::array<char, FAILURE_ERROR_TEXT_SIZE> text{};
    failure_set(LINK_FAILURE_HANGUP, "%s", failure_error_text(error, text));
    if (!quiet) {
        printf("ERROR: failed to close COM port - %s\n", failure_error_text(error, text));
    }
    return -1;
}

int serial_holds_file(link_handle handle, int fd) {
    struct stat info {};
    struct stat line {};
    if (handle == nullptr || fstat(fd, &info) != 0) {
        return 0;
    }
    const bool same_line = fstat(handle->fd, &line) == 0 &&
                           ((info.st_dev == line.st_dev && info.st_ino == line.st_ino) ||
                            (S_ISCHR(info.st_mode) && info.st_rdev == line.st_rdev));
    return same_line || line_is_wake_pipe(info) ? 1 : 0;
}

} // namespace boardlink
