// SPDX-License-Identifier: MIT
#include <boardlink/link.hpp>

#include "serial.hpp"
#include "trace.hpp"
#include "transfer.hpp"

using namespace boardlink;

int link_open(link_handle* out, const char* path) {
    return serial_open(out, path);
}

int link_open_held(link_handle* out, const char* path) {
    return port_open(out, path, true);
}

int link_hold(link_handle handle) {
    if (handle == nullptr) {
        return trace_fail(LINK_FAILURE_ARGUMENT, "a null handle");
    }
    return device_lock_hold(*handle);
}

int link_release(link_handle handle) {
    if (handle == nullptr) {
        return trace_fail(LINK_FAILURE_ARGUMENT, "a null handle");
    }
    device_lock_release(*handle);
    return 0;
}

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
        return trace_fail(LINK_FAILURE_ARGUMENT, "a null argument");
    }
    const exchange_rules rules = rules_now();
    const exchange_guard locks(*handle, rules);
    return locks.may_go_ahead() ? serial_exchange(*handle, rules, command, answer) : -1;
}

int link_settle(link_handle handle) {
    if (handle == nullptr) {
        return trace_fail(LINK_FAILURE_ARGUMENT, "a null handle");
    }
    const exchange_rules rules = rules_now();
    const exchange_guard locks(*handle, rules);
    if (!locks.may_go_ahead()) {
        return -1;
    }
    (void)exchange_settle_refused(*handle, rules.trace);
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

int link_set_timeout(int milliseconds) {
    return serial_set_timeout(milliseconds);
}

void link_set_status_check(int enabled) {
    serial_set_status_check(enabled);
}

void link_set_trace(FILE* stream) {
    trace_set_stream(stream);
}

int link_holds_file(link_handle handle, int fd) {
    return serial_holds_file(handle, fd);
}

const char* link_last_error() {
    return trace_last_error();
}

link_failure link_last_failure() {
    return trace_last_failure();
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
