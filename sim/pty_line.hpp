// SPDX-License-Identifier: MIT
// The emulator's end of the line: a pseudo-terminal whose slave side the host
// opens, or a terminal of the user's (the gadget side of a USB serial port),
// and the symlink that gives it a stable name.
#pragma once

#include <array>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/types.h>

struct sim_line {
    int master = -1; // never blocks: every wait goes through sim_wait
    int slave = -1;  // held open so the master never sees a hang-up between clients
    std::array<char, 128> slave_path{};         // the terminal the host opens, or the device
    int link_directory = -1;                    // the directory of our symlink, when made
    std::array<char, NAME_MAX + 1> link_name{}; // the symlink's name in it
    const char* device_path = nullptr;          // served in place of a pseudo-terminal (--line)
    dev_t device_number = 0;                    // the device's, so that a reopen finds the same
    bool comes_back = false;                    // a device that hangs up may return; a pty never
};

// Opens a raw pseudo-terminal; false with errno set when it cannot.
bool sim_open_line(sim_line& line);

// Serves the terminal at `path` instead: opened and put in raw mode as the
// emulator's end. False with `why` when it cannot be, and `not_terminal` set
// when the path is no terminal at all (a bad option, not a passing failure).
bool sim_open_device(sim_line& line, const char* path, std::string& why, bool& not_terminal);

// After the device hung up: closes it and opens it again once the same
// device is back under its path, until a stop is requested. Whether it was
// opened again. A pseudo-terminal given with --line is never waited for:
// once its far end has gone it is gone for good, and its number goes to the
// next one opened, someone else's.
bool sim_reopen_device(sim_line& line);

// Makes `path` a symlink to the terminal, and marks the terminal as served.
// A path that exists is refused, as it may be a user's file or the link of
// an emulator still running, unless it is a stale link of our own: to
// nothing, or to a pseudo-terminal that no emulator serves. False with `why`.
bool sim_make_link(sim_line& line, const char* path, std::string& why);

// Removes the symlink if it still points to this terminal.
void sim_remove_link(const sim_line& line);

// Writes all bytes to the host. A host that stops reading holds the write up
// for at most a few seconds of no progress, and a stop ends it at once; the
// rest is then dropped. False when not everything went out.
bool sim_send(const sim_line& line, const uint8_t* data, std::size_t size);

// Closes the master, as an unplugged board drops the line.
void sim_hang_up(sim_line& line);
