// SPDX-License-Identifier: MIT
#include <boardlink/link.hpp>

#include "device_list.hpp"
#include "failure.hpp"
#include "serial.hpp"
#include "trace.hpp"
#include "transfer.hpp"

#include "handle.hpp"
#include "handle_turn.hpp"
#include "port.hpp"
#include "settings.hpp"
#include <algorithm>
#include <cstddef>
#include <cstring>

using namespace boardlink;

// Carries the public link_ calls to the serial layer, many of them as plain forwards. Options come
// in a struct whose size field says how much of it the caller has, so that size is checked before
// the other fields are read or written. A handle given options keeps a full copy of them; one
// without follows the process-wide values. An exchange takes a snapshot of the handle's rules,
// then the guard built from them, and only then touches the line.
int link_open(link_handle* out, const char* path) {
    return serial_open(out, path);
}

// With hold set, the device lock taken to configure the line is kept, and the opening thread owns
// the handle's turn until release.
int link_open_held(link_handle* out, const char* path) {
    return port_open(out, path, true);
}

namespace {

// Whether the caller's struct reaches the time limit; sets the failure if not.
bool size_fits(const link_options* options) {
    if (options == nullptr) {
        failure_set(LINK_FAILURE_ARGUMENT, "a null argument");
        return false;
    }
    // The least a caller must have is everything up to the end of timeout_ms: a size ending
    // exactly there passes, one byte less fails.
    if (options->size < offsetof(link_options, timeout_ms) + sizeof(options->timeout_ms)) {
        failure_set(LINK_FAILURE_ARGUMENT, "options of %zu bytes", options->size);
        return false;
    }
    return true;
}

// `from` into the caller's struct, as far as its size reaches.
void give_options(const link_options& from, link_options* to) {
    // The copy overwrites the size field too, so the caller's value is saved first and put back
    // after. In a struct larger than this one, the bytes past sizeof(from) stay untouched.
    const std::size_t size = to->size;
    std::memcpy(to, &from, std::min(size, sizeof(from)));
    to->size = size;
}

// The options a caller gave, as the handle keeps them: fields its size does
// not reach take the process-wide values. False after setting the failure.
bool take_options(const link_options* given, link_options& taken) {
    if (!size_fits(given)) {
        return false;
    }
    // The defaults go in first and the caller's bytes over them, so a field beyond the given size
    // keeps the process-wide value of this moment; a later link_set_ call does not change it in
    // the copy.
    taken = options_now();
    std::memcpy(&taken, given, std::min(given->size, sizeof(taken)));
    // The copy brought in the caller's size, but the kept struct is now filled to its end.
    taken.size = sizeof(taken);
    if (taken.timeout_ms < 0) {
        failure_set(LINK_FAILURE_ARGUMENT, "a negative time limit");
        return false;
    }
    return true;
}

// Null options fail here, whereas port_open_with takes null to mean that the handle follows the
// process-wide values. Passing the address of a local is enough, since port_open_with copies it
// into the handle.
int open_with(link_handle* out, const char* path, bool hold, const link_options* options) {
    link_options own{};
    if (!take_options(options, own)) {
        return -1;
    }
    return port_open_with(out, path, hold, &own);
}

} // namespace

int link_options_now(link_options* options) {
    if (!size_fits(options)) {
        return -1;
    }
    give_options(options_now(), options);
    return 0;
}

int link_open_with(link_handle* out, const char* path, const link_options* options) {
    return open_with(out, path, false, options);
}

int link_open_held_with(link_handle* out, const char* path, const link_options* options) {
    return open_with(out, path, true, options);
}

int link_set_options(link_handle handle, const link_options* options) {
    link_options own{};
    if (handle == nullptr) {
        return failure_set(LINK_FAILURE_ARGUMENT, "a null handle");
    }
    if (!take_options(options, own)) {
        return -1;
    }
    // Reached only with options that passed every check, so a refused call leaves the handle's
    // earlier options in force.
    handle->own = own;
    handle->has_own = 1;
    return 0;
}

int link_get_options(link_handle handle, link_options* options) {
    if (handle == nullptr) {
        return failure_set(LINK_FAILURE_ARGUMENT, "a null handle");
    }
    if (!size_fits(options)) {
        return -1;
    }
    // Without options of its own, the handle reports the process-wide values as they are now,
    // which are the ones it follows.
    give_options(handle->has_own != 0 ? handle->own : options_now(), options);
    return 0;
}

int link_hold(link_handle handle) {
    if (handle == nullptr) {
        return failure_set(LINK_FAILURE_ARGUMENT, "a null handle");
    }
    return device_lock_hold(*handle);
}

int link_release(link_handle handle) {
    if (handle == nullptr) {
        return failure_set(LINK_FAILURE_ARGUMENT, "a null handle");
    }
    return device_lock_release(*handle);
}

void link_cancel(link_handle handle) {
    if (handle != nullptr) {
        turn_cancel(*handle);
    }
}

int link_cancel_descriptor(link_handle handle) {
    return handle != nullptr ? handle->wake_write : -1;
}

// A handle that is not null is freed whatever the result: -1 may report a failed close or a held
// run that ended badly, and the handle must not be used again in either case.
int link_close(link_handle handle) {
    return serial_close(handle);
}

int link_send(command_record command, int fd) {
    return serial_send(command, fd);
}

int link_receive(answer_record* answer, int fd) {
    return serial_receive(answer, fd);
}

int link_transact(link_handle handle, command_record command, answer_record* answer) {
    if (handle == nullptr || answer == nullptr) {
        return failure_set(LINK_FAILURE_ARGUMENT, "a null argument");
    }
    // One snapshot serves the guard, the exchange and the length check, so a setting changed
    // meanwhile cannot split them. The guard lasts until the return, which keeps the length check
    // under it as well.
    const exchange_rules rules = rules_for(*handle);
    const exchange_guard locks(*handle, rules);
    if (!locks.may_go_ahead() || serial_exchange(*handle, rules, command, answer) != 0) {
        return -1;
    }
    return transfer_check_length(*handle, rules, command, *answer);
}

int link_settle(link_handle handle) {
    if (handle == nullptr) {
        return failure_set(LINK_FAILURE_ARGUMENT, "a null handle");
    }
    const exchange_rules rules = rules_for(*handle);
    const exchange_guard locks(*handle, rules);
    if (!locks.may_go_ahead()) {
        return -1;
    }
    (void)exchange_settle_refused(*handle, rules.trace);
    // The result comes from the handle's unsettled mark after the attempt, not from what the
    // attempt returned.
    return handle->unsettled == 0 ? 0 : -1;
}

int link_write_register(link_handle handle, uint8_t address, uint8_t value) {
    return serial_write_register(handle, address, value);
}

int link_read_register(link_handle handle, uint8_t address, uint8_t* value) {
    return serial_read_register(handle, address, value);
}

int link_write_burst(link_handle handle, uint8_t address, const uint8_t* data, uint16_t size) {
    return serial_write_burst(handle, address, data, size);
}

int link_read_burst(link_handle handle, uint8_t address, uint8_t* data, uint16_t size) {
    return serial_read_burst(handle, address, data, size);
}

// Reaches only handles without options of their own; the others keep the limit in their copy.
int link_set_timeout(int milliseconds) {
    return serial_set_timeout(milliseconds);
}

void link_set_status_check(int enabled) {
    serial_set_status_check(enabled);
}

void link_set_trace(FILE* stream) {
    trace_set_stream(stream);
}

int link_descriptor(link_handle handle) {
    return handle != nullptr ? handle->fd : -1;
}

int link_holds_file(link_handle handle, int fd) {
    return serial_holds_file(handle, fd);
}

const char* link_last_error() {
    return failure_last_reason();
}

size_t link_list_devices(link_device_visit visit, void* context) {
    return visit == nullptr ? 0 : boardlink::device_list("/dev", "/sys", visit, context);
}

link_failure link_last_failure() {
    return failure_last_kind();
}

void link_abandon(void) {
    serial_abandon();
}

void link_resume() {
    serial_resume();
}

void link_set_quiet(int enabled) {
    serial_set_quiet(enabled);
}

void link_set_notice(FILE* stream) {
    serial_set_notice(stream);
}
