/*
 * Forwards open, close, send and receive straight to their serial_ counterparts and returns their
 * results, taking no lock here.
 */
#include "link.hpp"

#include "serial.hpp"

int link_open(link_handle* out, const char* path) {
    return serial_open(out, path);
}

int link_close(link_handle handle) {
    return serial_close(handle);
}

int link_send(const command_record& command, int fd) {
    return serial_send(command, fd);
}

int link_receive(answer_record* answer, int fd) {
    return serial_receive(answer, fd);
}
