// SPDX-License-Identifier: MIT
// Reads one register and a block of burst memory from the board, using the
// installed boardlink library.
//
//   read_board /dev/ttyACM0 0x10 32
#include <boardlink/link.hpp>

#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 4) {
        fprintf(stderr, "usage: read_board <device> <addr> <count>\n");
        return 1;
    }
    const auto address = static_cast<uint8_t>(strtoul(argv[2], nullptr, 0));
    const auto count = static_cast<uint16_t>(strtoul(argv[3], nullptr, 0));

    link_handle link = nullptr;
    if (link_open(&link, argv[1]) != 0) {
        return 1;
    }
    uint8_t value = 0;
    std::vector<uint8_t> block(count);
    const bool ok = link_read_register(link, address, &value) == 0 &&
                    link_read_burst(link, address, block.data(), count) == 0;
    if (ok) {
        printf("register 0x%02x: 0x%02x\nburst:", address, value);
        for (const uint8_t byte : block) {
            printf(" %02x", byte);
        }
        printf("\n");
    }
    link_close(link);
    return ok ? 0 : 1;
}
