// SPDX-License-Identifier: MIT
// The emulated flash: the settings block kept in a file across runs.
#pragma once

#include <array>
#include <cstdint>
#include <string>

using sim_settings = std::array<uint8_t, 4>; // datavalid, antenna, LED select, LED function

// Loads the block from `path`. A file that does not exist yet keeps
// `settings` as given; false when the file is not a 4-byte block.
bool sim_load_flash(const char* path, sim_settings& settings);

// Whether a block could be saved to `path`, tried by making and removing a
// file beside it; false with `why` when not.
bool sim_flash_writable(const char* path, std::string& why);

// Saves the block. Written aside and renamed, so a killed emulator never
// leaves half a block. False with errno set when it cannot.
bool sim_save_flash(const char* path, const sim_settings& settings);
