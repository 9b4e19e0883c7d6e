// SPDX-License-Identifier: MIT
// Reproducible test data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

// `size` bytes drawn from a generator seeded with `seed`.
inline std::vector<uint8_t> random_block(std::size_t size, unsigned seed) {
    std::mt19937 generator(seed);
    std::vector<uint8_t> block(size);
    for (auto& b : block) {
        b = static_cast<uint8_t>(generator());
    }
    return block;
}
