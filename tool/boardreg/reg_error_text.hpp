// SPDX-License-Identifier: MIT
// A one-line message of boardreg's, made where the fault is found and said
// where the run ends: a fixed buffer, as the tool needs no C++ runtime.
#pragma once

#include <array>

using reg_error_text = std::array<char, 256>;
