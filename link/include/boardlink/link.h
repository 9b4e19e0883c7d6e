/* SPDX-License-Identifier: MIT */
/* boardlink: the host side of the concentrator board's serial link, for C
 * and C++ programs alike.
 *
 * The board sits on a USB serial device. The link opens it in raw 115200-baud
 * 8N1 mode and exchanges command and answer records with it, one SLIP frame
 * each, one answer per command.
 *
 * Every call returns 0 on success and -1 on failure; -1 is the only failure
 * code. link_last_error() tells why in a few words, link_last_failure() what
 * kind of failure it was. Only link_open and link_close print (one line on
 * standard output, where they find the failure; see link_set_quiet); the
 * exchanges print nothing.
 *
 * Threads and handles. One call at a time runs on a handle: another
 * thread's waits for its turn (within the time limit, then
 * LINK_FAILURE_LOCKED), and the thread that holds it (link_hold,
 * link_open_held) owns it until link_release. Each handle has its own turn,
 * encoder and decoder, so calls on two handles run at once (two handles of
 * one device take turns through the device lock, as two programs do); no
 * lock is process-wide. link_cancel and link_abandon may be called from any
 * thread or signal handler, link_close from any thread, link_set_options
 * not while a call runs on the handle. Processes share a board too: each
 * exchange, and each whole burst, holds an exclusive advisory lock (flock)
 * on the device, so cooperating programs take turns.
 *
 * Before each command (and each chunk of a burst) the link drops whatever the
 * line holds. A failed exchange settles the line before it returns, still
 * holding both locks: while the failed command's answer is owed (the time
 * limit ran out, or the exchange was abandoned) it waits up to 500 ms for
 * that frame and drops it, then drops what comes until the line has been
 * quiet for 30 ms (300 ms at most). So the next holder of the lock, in this
 * process or another, finds a quiet line. The protocol has no sequence
 * number: an answer later than that, and of the length the next command
 * expects, can still be taken for the next command's. */
#ifndef BOARDLINK_LINK_H
#define BOARDLINK_LINK_H

#include "link_devices.h"
#include "link_records.h"

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

/* BOARDLINK_API, the exported calls' mark, comes with link_devices.h. */

/* An open link; what it holds is the library's own. */
typedef struct link_cell* link_handle;

/* Opens `path` (the handle with an encoder and a decoder of its own, fresh)
 * and configures the line under the device lock. On success stores a new
 * handle through `out` and returns 0; the handle's descriptor is
 * non-blocking and never one of 0, 1 and 2. On failure
 * returns -1, stores nothing and prints "ERROR: failed to open COM port PATH -
 * REASON" (the reason is the lock's holder when the lock did not come within
 * the time limit) or "ERROR: failed to configure COM port PATH" (silent for a
 * null argument, or after link_set_quiet). Another user's symlink in a
 * sticky, world-writable directory is not followed, and only a character
 * device that is a terminal, and not the caller's own, is opened. */
BOARDLINK_API int link_open(link_handle* out, const char* path);

/* A run of exchanges under one device lock. By default every exchange and
 * every whole burst takes the lock and releases it. link_hold takes it once,
 * waiting at most the time limit, for every exchange on `handle` until
 * link_release or link_close: no other program's exchange comes between
 * them (a read, a compare and a write). Holding it already is no fault.
 * link_open_held is link_open keeping the lock it takes to configure the
 * line. -1 for a null handle, or when the lock did not come (link_last_error
 * names its holder). Hold it only as long as the run. Within a held run, as
 * within a burst, a whole answer waiting when the next command is to go
 * out, or a second one in the same read as an answer, is one that no
 * command asked for: that exchange fails (LINK_FAILURE_MALFORMED; a waiting
 * one before sending anything). Outside a run, waiting bytes are another
 * run's and are drained. A burst of several chunks, and a held run of
 * several exchanges at its release or close, end on a line quiet for twice
 * the longest round trip the run saw (at most 500 ms): a frame then is a
 * copy that came one command late, and fails the burst or the release (or
 * the close, the device closed all the same) the same way. What can still
 * pass: an answer after a SIGKILL, or a copy slower than that. */
BOARDLINK_API int link_open_held(link_handle* out, const char* path);
BOARDLINK_API int link_hold(link_handle handle);
BOARDLINK_API int link_release(link_handle handle);

/* Options of one handle: each field is what the process-wide link_set_ call
 * of that name sets, for this handle alone. `size` is sizeof(struct
 * link_options) as the caller was built with, so the struct can grow: a
 * field the caller's size does not reach takes the process-wide value, and
 * the library writes no field beyond it. Set `size`, fill the struct with
 * link_options_now, then change what differs. */
struct link_options {
    size_t size;
    int timeout_ms;   /* 0 waits without limit; never negative */
    int status_check; /* non-zero: a status other than LINK_STATUS_DONE fails a transfer */
    int quiet;        /* non-zero: this handle's open and close print nothing */
    FILE* trace;      /* this handle's exchanges, traced; null: none */
    FILE* notice;     /* where a long wait for the device lock is said; null: nowhere */
    /* Non-zero: a write's answer (chunks included) and the settings read's
     * may carry any length up to 1728, for a board that pads its answers. By
     * default every answer has the length its command implies (none for a
     * write, the 4-byte block, one register byte, a read chunk's bytes);
     * another is a late or doubled answer: LINK_FAILURE_MALFORMED. */
    int padded_answers;
};

/* The process-wide settings as they stand, in the fields that the
 * caller's `size` reaches (set it first: nothing beyond it is written). -1
 * (LINK_FAILURE_ARGUMENT) for null or a size too small for the time limit. */
BOARDLINK_API int link_options_now(struct link_options* options);

/* link_open, the handle running under `options` (copied) from its open on.
 * A handle opened by link_open or link_open_held follows the process-wide
 * settings, as they change, until link_set_options gives it its own. -1
 * (LINK_FAILURE_ARGUMENT, nothing opened) for a null argument, a size too
 * small for the time limit, or a negative time limit. */
BOARDLINK_API int link_open_with(link_handle* out, const char* path,
                                 const struct link_options* options);
/* link_open_with, keeping the lock as link_open_held does. */
BOARDLINK_API int link_open_held_with(link_handle* out, const char* path,
                                      const struct link_options* options);
/* Gives `handle` its own options (copied) for its exchanges from the next
 * one on, and for its close; not while another thread is in a call on the
 * same handle. -1 as link_open_with, changing nothing. */
BOARDLINK_API int link_set_options(link_handle handle, const struct link_options* options);
/* What `handle` runs under now (its own options, or the process-wide
 * settings it follows), written as link_options_now writes; -1 as there, or
 * for a null handle. */
BOARDLINK_API int link_get_options(link_handle handle, struct link_options* options);

/* The line link_close prints when the device closed. */
#define LINK_CLOSED_NOTE "Note : USB port closed "

/* Closes the device and releases the handle, which is dangling afterwards
 * whatever the result. Prints LINK_CLOSED_NOTE on success and
 * "ERROR: failed to close COM port - REASON" on failure; -1 (silent) for null.
 * When output the board has not taken holds the close up (cdc_acm waits up
 * to 30 s for it), link_close returns after 200 ms and the driver finishes
 * the close in the background, or at once when the program exits. At most
 * four closes go on in the background at once; past that, link_close waits
 * for its own. Called while another thread is in a call on the handle, it
 * cancels that call (link_cancel), waits for it to leave, then closes. */
BOARDLINK_API int link_close(link_handle handle);

/* 1 when `fd` refers to the link's own line (the same file, or the same
 * terminal device under another name) or its wake-up pipe, else 0: so that
 * a program writing a file its user named never writes onto the board. */
BOARDLINK_API int link_holds_file(link_handle handle, int fd);

/* The handle's descriptor, for poll() and for link_send and link_receive
 * (write link_send(command, link_descriptor(handle))); -1 for null. It stays
 * the library's: do not close it or change its settings. */
BOARDLINK_API int link_descriptor(link_handle handle);

/* link_send and link_receive are the bare steps of an exchange: they take
 * neither lock, drop nothing stale and settle nothing; each call has a codec
 * of its own, and no other thread may use the line meanwhile. link_transact
 * is the exchange with all of that. */

/* Sends one command as one frame on descriptor `fd`. Returns -1, writing
 * nothing, when the command's length field is above 600; -1 when a write
 * fails or the line takes no more data within the time limit. */
BOARDLINK_API int link_send(command_record command, int fd);

/* Waits for one answer frame on `fd` and stores it. Returns -1 when the
 * answer's letter is not an answer letter (record untouched), when the frame
 * is shorter than a header (record untouched), or when its length field is
 * above 1728 or claims more payload than the frame carried (header stored);
 * -1 when the device hangs up or fails, or no frame came within the time
 * limit (see link_set_timeout; by default a silent board is waited for
 * without limit); -1 at once for a negative `fd`. */
BOARDLINK_API int link_receive(answer_record* answer, int fd);

/* One locked exchange: sends `command` and stores its answer. -1 for a null
 * argument (nothing sent), a failed send (no wait) or a rejected answer. */
BOARDLINK_API int link_transact(link_handle handle, command_record command, answer_record* answer);

/* For a caller that refuses an answer link_transact accepted (its status,
 * its length): that answer may have been another command's, late, and this
 * command's own may still be on its way. Waits, under the link's locks, up
 * to 500 ms for that frame, then until the line is quiet, and drops both, so
 * that they reach no later command of this program or another. 0 when the
 * line settled; -1 for a null handle, or when nothing came within the bound
 * (the next exchange then waits for quiet first). */
BOARDLINK_API int link_settle(link_handle handle);

/* Register and burst transfers. Each holds the link's locks while it talks to
 * the board, a burst across all its chunks, so other threads' and programs'
 * exchanges never come between them. By default the answers' status is not
 * examined: an answer is good when link_receive accepts it (see
 * link_set_status_check). Chunks already sent are not undone on failure. */

/* Writes `value` to the register at `address`. -1 for a null handle. */
BOARDLINK_API int link_write_register(link_handle handle, uint8_t address, uint8_t value);

/* Reads the register at `address` into `*value`. -1, leaving `*value` alone,
 * for a null argument or an answer whose payload is not exactly one byte (it
 * would be another command's answer). */
BOARDLINK_API int link_read_register(link_handle handle, uint8_t address, uint8_t* value);

/* Writes `size` bytes from `data` as a burst at `address`: one chunk when the
 * size is at most 600 bytes, else a first chunk, middle chunks and a last one
 * of at most 600 bytes. -1 for a null argument or a size of 0 (nothing sent). */
BOARDLINK_API int link_write_burst(link_handle handle, uint8_t address, const uint8_t* data,
                                   uint16_t size);

/* Reads `size` bytes from `address` into `data` in chunks of at most 900
 * bytes. -1 for a null argument, a size of 0 (nothing sent), or a chunk whose
 * answer does not carry exactly the bytes it asked for; `data` may then hold
 * the chunks that came before it. An answer of exactly the length asked for
 * that is late from an earlier command cannot be told apart: the protocol has
 * no sequence number. */
BOARDLINK_API int link_read_burst(link_handle handle, uint8_t address, uint8_t* data,
                                  uint16_t size);

/* Process-wide settings and diagnostics. Each is safe to call from any thread;
 * each exchange and burst takes them once, at its start. */

/* Ends the exchange or burst in progress, and every later one, at once with
 * -1 (reason "abandoned"), until link_resume: the waits for the answer, for
 * room on the line and for the device lock return. An exchange that was
 * waiting for its answer still settles the line as above before it returns,
 * so a program that abandons on SIGINT or SIGTERM can then close the link and
 * exit, leaving the line quiet for the next one. Async-signal-safe: meant to
 * be called from a signal handler. Works on links opened after the first
 * link_open. */
BOARDLINK_API void link_abandon(void);

/* Ends the call in progress on `handle` (or, when none runs, the next one)
 * at once with -1, LINK_FAILURE_ABANDONED: its waits for the answer, its
 * turn or the device lock. Async-signal-safe (a flag and the handle's
 * wake-up pipe). The line is settled as after any failure, and the handle
 * stays usable. A null handle is ignored. */
BOARDLINK_API void link_cancel(link_handle handle);
/* That pipe's writing end (-1 for null), until link_close: a byte written to
 * it cancels so, for a handler that only writes (Python's set_wakeup_fd). */
BOARDLINK_API int link_cancel_descriptor(link_handle handle);

/* Lets exchanges go on again after link_abandon. */
BOARDLINK_API void link_resume(void);

/* With `enabled` non-zero, link_open and link_close print nothing on
 * standard output; the reasons stay readable through link_last_error. Off by
 * default. */
BOARDLINK_API void link_set_quiet(int enabled);

/* Where the link says, once, that it has waited more than a second for the
 * device lock, and who holds it ("PROGRAM: waiting for the device, locked by
 * pid N (NAME)", the name's control characters escaped). Null, the default:
 * nowhere. */
BOARDLINK_API void link_set_notice(FILE* stream);

/* Bounds each exchange (per command, per burst chunk: from the first byte
 * of the command written to the last byte of the answer, however the bytes
 * trickle, so a board that takes no more data fails too) and each wait for
 * the device lock to `milliseconds`; the call then fails. 0, the default,
 * waits without limit. -1 for a negative value, which changes nothing. */
BOARDLINK_API int link_set_timeout(int milliseconds);

/* With `enabled` non-zero, the register and burst transfers fail on an answer
 * whose status is not 1, a burst at that chunk. Off by default. */
BOARDLINK_API void link_set_status_check(int enabled);

/* Writes one line per event on the wire to `stream` (null, the default: none):
 * the milliseconds since the last link_open (since the first line traced
 * when that open had no trace), the records sent and received
 * (letter, length, address or status, first payload bytes), stale bytes
 * dropped, hang-ups, time limits and rejected answers with the reason. */
BOARDLINK_API void link_set_trace(FILE* stream);

/* Why the calling thread's last failed call failed, in a few words (such as
 * "no answer within 5000 ms"); "" before any failure. Valid until the thread's
 * next call into the link. */
BOARDLINK_API const char* link_last_error(void);

/* The kind of the calling thread's last failure, beside its reason: what a
 * program needs to decide whether to try again, report, or move on. */
enum link_failure {
    LINK_FAILURE_NONE = 0,  /* no failure yet */
    LINK_FAILURE_ARGUMENT,  /* a null or unusable argument; nothing was sent */
    LINK_FAILURE_OPEN,      /* the device cannot be opened or configured */
    LINK_FAILURE_LOCKED,    /* another program kept the device locked past the time limit */
    LINK_FAILURE_TIMEOUT,   /* no answer, or no room for the command, within the time limit */
    LINK_FAILURE_HANGUP,    /* the device hung up, or the line failed */
    LINK_FAILURE_REFUSED,   /* the board answered with a status other than 1 (status check) */
    LINK_FAILURE_MALFORMED, /* the answer was no answer to this command (letter, length) */
    LINK_FAILURE_ABANDONED  /* link_abandon ended it */
};

/* The calling thread's last failure kind (LINK_FAILURE_NONE before any). */
BOARDLINK_API enum link_failure link_last_failure(void);

#ifdef __cplusplus
}
#endif

#endif /* BOARDLINK_LINK_H */
