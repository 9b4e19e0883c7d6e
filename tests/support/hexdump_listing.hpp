// SPDX-License-Identifier: MIT
// The listing boardreg prints for `data`, as the tests expect it.
#pragma once

#include "hexdump.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

inline std::string listing(const std::vector<uint8_t>& data) {
    char* text = nullptr;
    std::size_t size = 0;
    FILE* out = open_memstream(&text, &size);
    hexdump_write(out, data.data(), data.size());
    fclose(out);
    std::string result(text, size);
    free(text);
    return result;
}
