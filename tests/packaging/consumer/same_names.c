/* SPDX-License-Identifier: MIT */
/* A C program of its own that happens to use the names the library uses
 * inside: it links and runs all the same, with the archive and with the
 * shared library. Prints the register read, or the reason. */
#include <boardlink/link.h>

#include <stdio.h>
#include <stdlib.h>

int rx_length = 7;
unsigned char tx_buffer[16];
int rx_escape;
int link_mutex;
int slip_reset;

int serial_open(const char* name) {
    return name != NULL ? rx_length : 0;
}

int main(int argc, char** argv) {
    if (argc != 3) {
        return 2;
    }
    link_set_quiet(1);
    link_set_timeout(5000);
    link_handle link = NULL;
    if (link_open(&link, argv[1]) != 0) {
        printf("%s\n", link_last_error());
        return 1;
    }
    uint8_t value = 0;
    const int read = link_read_register(link, (uint8_t)strtoul(argv[2], NULL, 0), &value);
    link_close(link);
    if (read != 0 || serial_open("x") != 7) {
        printf("%s\n", link_last_error());
        return 1;
    }
    printf("0x%02x\n", value);
    return 0;
}
