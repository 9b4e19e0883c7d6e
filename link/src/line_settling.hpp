// SPDX-License-Identifier: MIT
// Settling the line around the exchanges (see line_settling.cpp).
#pragma once

#include "handle.hpp"
#include "settings.hpp"
#include "slip_codec.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace boardlink {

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

// After an answer is refused (its letter, its length, its status): the
// refused frame may have been another command's, and this command's own
// still on its way, so the line is settled as after a time-out: up to the
// settle bound for the owed frame, then until quiet. Returns -1.
int exchange_settle_refused(link_cell& link, FILE* trace);

} // namespace boardlink
