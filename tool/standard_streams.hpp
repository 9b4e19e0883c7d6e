// SPDX-License-Identifier: MIT
// The tools' standard streams: never lent to another file, and output that
// never arrived is a failure.
#pragma once

// Takes each of descriptors 0, 1 and 2 that the process was started without
// with /dev/null opened read-only, so that no file the tool opens (the
// device, a dump) can take its number, and writing to it still fails as
// writing to a closed stream does.
void tool_hold_standard_streams();

// Flushes standard output; false, after saying why on standard error, when
// anything written to it was lost.
bool tool_standard_output_arrived();
