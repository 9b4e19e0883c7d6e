// SPDX-License-Identifier: MIT
// The emulated flash: the settings block kept in a file across runs.
#pragma once

#include <array>
#include <cstdint>
#include <string>

using sim_settings = std::array<uint8_t, 4>; // datavalid, antenna, LED select, LED function

// The flash file's name is resolved as the tools resolve names (another
// user's symlink in a shared directory is not followed; a permitted link is
// written through, the link itself kept); it must be a regular file.

// Loads the block from `path`. A file that does not exist yet keeps
// `settings` as given; false with `why` when the file is not a 4-byte block
// or may not be used.
bool sim_load_flash(const char* path, sim_settings& settings, std::string& why);

// Whether a block could be saved to `path`: its directory takes a new
// file from this process; false with `why` when not.
bool sim_flash_writable(const char* path, std::string& why);

// Saves the block. Written aside and renamed, so a killed emulator never
// leaves half a block. False with errno set when it cannot.
bool sim_save_flash(const char* path, const sim_settings& settings);
