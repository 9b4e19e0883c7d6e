// SPDX-License-Identifier: MIT
// What a fuzz target asserts: a failed check aborts, which libFuzzer reports.
#pragma once

#include <cstdlib>

inline void check(bool condition) {
    if (!condition) {
        abort();
    }
}
