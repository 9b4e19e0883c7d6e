// SPDX-License-Identifier: MIT
// boardreg's listing, as hexdump -C shows bytes.
#include "hexdump_listing.hpp"

#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using bytes = std::vector<uint8_t>;

// Compares whole listings: rows of 16 bytes, one asterisk for repeated rows, and the total length
// in hex as the last line.
TEST(Hexdump, ListsOffsetsHexAndTextAndSqueezesRepeats) {
    EXPECT_EQ(listing({'h', 'e', 'l', 'l', 'o'}),
              "00000000  68 65 6c 6c 6f                                    |hello|\n"
              "00000005\n");
    // The row at 0x10 repeats the first and is squeezed. The last 8 bytes are zeros too, but a
    // short row is printed.
    EXPECT_EQ(listing(bytes(40, 0)),
              "00000000  00 00 00 00 00 00 00 00  00 00 00 00 00 00 00 00  |................|\n"
              "*\n"
              "00000020  00 00 00 00 00 00 00 00                           |........|\n"
              "00000028\n");
    bytes mixed{0x00, 0x01, 0x7F, 0x80, ' ', '~'};
    for (char c = 'a'; c <= 'v'; ++c) {
        mixed.push_back(static_cast<uint8_t>(c));
    }
    EXPECT_EQ(listing(mixed),
              "00000000  00 01 7f 80 20 7e 61 62  63 64 65 66 67 68 69 6a  |.... ~abcdefghij|\n"
              "00000010  6b 6c 6d 6e 6f 70 71 72  73 74 75 76              |klmnopqrstuv|\n"
              "0000001c\n");
    bytes runs(64, 0xAA);
    // Index 40 is 0x28, in the third row. The row at 0x30 equals the first one, yet it is printed
    // because it differs from the row just before it.
    runs[40] = 0;
    EXPECT_EQ(listing(runs),
              "00000000  aa aa aa aa aa aa aa aa  aa aa aa aa aa aa aa aa  |................|\n"
              "*\n"
              "00000020  aa aa aa aa aa aa aa aa  00 aa aa aa aa aa aa aa  |................|\n"
              "00000030  aa aa aa aa aa aa aa aa  aa aa aa aa aa aa aa aa  |................|\n"
              "00000040\n");
}

} // namespace
