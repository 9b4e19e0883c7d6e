// SPDX-License-Identifier: MIT
#include "hexdump.hpp"

#include <cstring>

namespace {

// Lists a buffer as rows of sixteen bytes, folding repeated rows into one "*". hexdump_write cuts
// the rows and decides which to show; write_line formats one.
constexpr std::size_t LINE_BYTES = 16;
constexpr int HEX_COLUMNS = 49; // sixteen "xx " and the gap after the eighth

void write_line(FILE* out, std::size_t offset, const uint8_t* line, std::size_t count) {
    fprintf(out, "%08zx  ", offset);
    int written = 0;
    for (std::size_t i = 0; i < count; ++i) {
        written += fprintf(out, i == 7 ? "%02x  " : "%02x ", line[i]);
    }
    // A short row is padded so its text column lines up: three bytes print 9 characters, leaving
    // 40 blanks, while a full row prints 49 and leaves none.
    fprintf(out, "%*s |", HEX_COLUMNS - written, "");
    for (std::size_t i = 0; i < count; ++i) {
        fputc(line[i] >= 0x20 && line[i] < 0x7F ? line[i] : '.', out);
    }
    fputs("|\n", out);
}

} // namespace

void hexdump_write(FILE* out, const uint8_t* data, std::size_t size) {
    bool squeezing = false;
    for (std::size_t offset = 0; offset < size; offset += LINE_BYTES) {
        const std::size_t count = size - offset < LINE_BYTES ? size - offset : LINE_BYTES;
        // Only a full row can fold, so a short tail is shown; offset > 0 keeps the comparison
        // inside the buffer.
        const bool repeats =
            offset > 0 && count == LINE_BYTES &&
            std::memcmp(data + offset, data + offset - LINE_BYTES, LINE_BYTES) == 0;
        if (repeats) {
            if (!squeezing) {
                fputs("*\n", out);
            }
            squeezing = true;
            continue;
        }
        squeezing = false;
        write_line(out, offset, data + offset, count);
    }
    fprintf(out, "%08zx\n", size);
}
