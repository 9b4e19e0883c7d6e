// SPDX-License-Identifier: MIT
// A canonical hex and ASCII listing: offset, sixteen bytes in hex, the same
// bytes as text; a run of identical lines shows as one "*".
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

void hexdump_write(FILE* out, const uint8_t* data, std::size_t size);
