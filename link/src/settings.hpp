// SPDX-License-Identifier: MIT
// The process-wide defaults that link_set_* set, which a handle without
// options of its own follows, and the rules an exchange takes from options.
#pragma once

#include <boardlink/link.h>

#include <cstdio>

namespace boardlink {

// The time limit of each exchange and of the wait for the device lock, in
// milliseconds; 0 waits without limit. -1 for a negative value.
int serial_set_timeout(int milliseconds);
// Whether the transfers take a status other than 1 as a failure.
void serial_set_status_check(int enabled);
// Where the device lock's "waiting" notice goes (null: nowhere).
void serial_set_notice(FILE* stream);
// Whether open and close keep their lines to themselves.
void serial_set_quiet(int enabled);
bool serial_quiet();

// The rules one exchange or burst runs under: a read-only snapshot of its
// handle's options, taken once at its start and passed down to every wait.
struct exchange_rules {
    int timeout_ms = 0;          // from the first byte sent to the answer's last; 0: none
    bool status_check = false;   // a status other than 1 fails a transfer
    FILE* notice = nullptr;      // where a long wait for the device lock is said
    FILE* trace = nullptr;       // where the records and the drops are traced
    bool padded_answers = false; // writes and the settings read take any length
};
// The process-wide defaults, as link_set_* left them (size: the whole struct).
link_options options_now();
// The snapshot of `options` that an exchange runs under.
exchange_rules rules_of(const link_options& options);
exchange_rules rules_now();

} // namespace boardlink
