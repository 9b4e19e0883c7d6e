// SPDX-License-Identifier: MIT
// The C++ twin of same_names.c: a program's own globals named as the
// library's insides meet none of them.
#include <boardlink/link.hpp>

#include <cstdio>
#include <cstdlib>

int rx_length = 7;
unsigned char tx_buffer[16];
int serial_open(const char* name) {
    return name != nullptr ? rx_length : 0;
}

int main(int argc, char** argv) {
    if (argc != 3) {
        return 2;
    }
    link_set_quiet(1);
    link_set_timeout(5000);
    link_handle link = nullptr;
    if (link_open(&link, argv[1]) != 0) {
        std::printf("%s\n", link_last_error());
        return 1;
    }
    uint8_t value = 0;
    const int read =
        link_read_register(link, static_cast<uint8_t>(std::strtoul(argv[2], nullptr, 0)), &value);
    link_close(link);
    if (read != 0 || serial_open("x") != 7) {
        std::printf("%s\n", link_last_error());
        return 1;
    }
    std::printf("0x%02x\n", value);
    return 0;
}
