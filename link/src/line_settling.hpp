// SPDX-License-Identifier: MIT
// Settling the line around the exchanges (see line_settling.cpp): the
// stale input, the quiet wait, the owed answer, and a run's end.
#pragma once

#include "handle.hpp"
#include "line_wait.hpp"
#include "settings.hpp"
#include "slip_codec.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace boardlink {

// How long the line must stay quiet after a failed exchange, and the most
// that this wait may take on a chatty line.
constexpr int LINE_QUIET_MS = 30;
constexpr int LINE_QUIET_WAIT_MAX_MS = 300;
// How long a failed exchange waits for the answer it is still owed.
constexpr int LINE_SETTLE_MAX_MS = 500;

// After a failed exchange, under the locks: when `answer_owed`, waits up to
// LINE_SETTLE_MAX_MS for the frame the decoder is collecting and drops it,
// then drops what comes until the line is quiet. False when the owed answer
// did not come within the bound. What was dropped is traced on `trace`.
bool line_settle(slip_codec& coder, int fd, bool answer_owed, FILE* trace);

// Before a command: drops another run's late bytes until the line is quiet;
// within a run, a whole answer among them fails the exchange (an answer
// that no command asked for). 0, or -1 with the failure set.
int discard_stale_input(link_cell& link, FILE* trace);

// Whether `bytes` (what a read held behind an answer) hold a whole frame
// that would pass as an answer.
bool holds_an_answer(slip_codec& coder, const uint8_t* bytes, std::size_t size);

// The end of a run of several exchanges (a burst of more than one chunk):
// the line must stay quiet for twice the longest round trip the run saw
// (at most the settle bound), or a copy of an answer that came one command
// late has shifted the run. 0, or -1 after settling the line.
int exchange_end_run(link_cell& link, const exchange_rules& rules, int64_t longest_round_trip_ns);

// The end of a held run (its release, or the close of a held link): a run
// of several exchanges ends as a burst does. 0, or -1 after settling.
int exchange_end_held_run(link_cell& link, const exchange_rules& rules);

// After a failed exchange: settles the line (line_settle) and remembers
// whether it settled, so that the next exchange first tries again. -1.
int exchange_settle_failed(link_cell& link, bool answer_owed, FILE* trace);

// After an answer is refused (its letter, its length, its status): the
// refused frame may have been another command's, and this command's own
// still on its way, so the line is settled as after a time-out: up to the
// settle bound for the owed frame, then until quiet. Returns -1.
int exchange_settle_refused(link_cell& link, FILE* trace);

} // namespace boardlink
