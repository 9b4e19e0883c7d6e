// boardlink: the host side of the concentrator board's serial link.
//
// The board sits on a USB serial device. The link opens it in raw 115200-baud
// 8N1 mode and exchanges command and answer records with it, one SLIP frame
// each, one answer per command (see frame.hpp for the records).
//
// Every call returns 0 on success and -1 on failure; -1 is the only failure
// code. Only link_open and link_close print (one line on standard output, where
// they find the failure); the exchanges print nothing.
//
// Threads may share one link: each exchange holds a process-wide lock from its
// send until its answer is parsed. The decoder state is process-wide too, so a
// process carries exchanges on one link at a time.
#pragma once

#include "frame.hpp"
#include "handle.hpp"

#include <cstddef>
#include <cstdint>

// Resets the decoder, opens `path` and configures the line. On success stores a
// new handle through `out` and returns 0. On failure returns -1, stores nothing
// and prints "ERROR: failed to open COM port PATH - REASON" or
// "ERROR: failed to configure COM port PATH" (silent for a null argument).
int link_open(link_handle* out, const char* path);

// Closes the device and releases the handle, which is dangling afterwards
// whatever the result. Prints "Note : USB port closed " on success and
// "ERROR: failed to close COM port - REASON" on failure; -1 (silent) for null.
int link_close(link_handle handle);

// Sends one command as one frame on descriptor `fd`. Returns -1, writing
// nothing, when the command's length field is above 600; -1 when a write fails.
int link_send(const command_record& command, int fd);

// Waits for one answer frame on `fd` and stores it. Returns -1 when the answer's
// letter is not an answer letter (record untouched), when the frame is shorter
// than a header (record untouched), or when its length field is above 1728 or
// claims more payload than the frame carried (header stored); -1 when the
// device hangs up or fails. A silent board is waited for without limit.
int link_receive(answer_record* answer, int fd);

// One locked exchange: sends `command` and stores its answer. -1 for a null
// argument (nothing sent), a failed send (no wait) or a rejected answer.
int link_transact(link_handle handle, const command_record& command, answer_record* answer);

// Register and burst transfers. Each holds the link's lock while it talks to
// the board, a burst across all its chunks, so other threads' exchanges never
// come between them. The answers' status is not examined: an answer is good
// when link_receive accepts it. Chunks already sent are not undone on failure.

// Writes `value` to the register at `address`. -1 for a null handle.
int link_write_register(link_handle handle, uint8_t address, uint8_t value);

// Reads the register at `address` into `*value`. -1, leaving `*value` alone,
// for a null argument or an answer that carries no byte.
int link_read_register(link_handle handle, uint8_t address, uint8_t* value);

// Writes `size` bytes from `data` as a burst at `address`: one chunk when the
// size is at most 600 bytes, else a first chunk, middle chunks and a last one
// of at most 600 bytes. -1 for a null argument or a size of 0 (nothing sent).
int link_write_burst(link_handle handle, uint8_t address, const uint8_t* data, uint16_t size);

// Reads `size` bytes from `address` into `data` in chunks of at most 900
// bytes. -1 for a null argument, a size of 0 (nothing sent), or a chunk whose
// answer carries fewer bytes than it asked for; `data` may then hold the
// chunks that came before it.
int link_read_burst(link_handle handle, uint8_t address, uint8_t* data, uint16_t size);
