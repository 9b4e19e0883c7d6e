// SPDX-License-Identifier: MIT
// The emulator's end of the line: a pseudo-terminal whose slave side the host
// opens, and the symlink that gives it a stable name.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

struct sim_line {
    int master = -1; // never blocks: every wait goes through sim_wait
    int slave = -1;  // held open so the master never sees a hang-up between clients
    std::array<char, 128> slave_path{};
    const char* link_path = nullptr; // our symlink, when made
};

// Opens a raw pseudo-terminal; false with errno set when it cannot.
bool sim_open_line(sim_line& line);

// Makes `path` a symlink to the terminal. A path that exists is refused, as it
// may be a user's file or the link of an emulator still running, unless it is
// a symlink to nothing, left by an emulator that has gone. False with `why`.
bool sim_make_link(sim_line& line, const char* path, std::string& why);

// Removes the symlink if it still points to this terminal.
void sim_remove_link(const sim_line& line);

// Writes all bytes to the host. A host that stops reading holds the write up
// for at most a few seconds of no progress, and a stop ends it at once; the
// rest is then dropped. False when not everything went out.
bool sim_send(const sim_line& line, const uint8_t* data, std::size_t size);

// Closes the master, as an unplugged board drops the line.
void sim_hang_up(sim_line& line);
