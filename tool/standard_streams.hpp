// SPDX-License-Identifier: MIT
// The tools' standard streams: never lent to another file, and output that
// never arrived is a failure.
#pragma once

// Takes each of descriptors 0, 1 and 2 that the process was started without
// with /dev/null opened read-only, so that no file the tool opens (the
// device, a dump) can take its number, and writing to it still fails as
// writing to a closed stream does.
void tool_hold_standard_streams();

// Flushes standard output now (so that what follows on standard error comes
// after it in one pipe or file), keeping why it first failed for the check.
void tool_flush_standard_output();

// Flushes standard output; false, after saying why (its first failure) on
// standard error, when anything written to it was lost.
bool tool_standard_output_arrived();
