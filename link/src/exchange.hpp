// SPDX-License-Identifier: MIT
// The command/answer exchange: the send, the receive, and both under the
// rules of one exchange.
#pragma once

#include "frame.hpp"
#include "handle.hpp"
#include "settings.hpp"

namespace boardlink {

int serial_send(const command_record& command, int fd);
int serial_receive(answer_record* answer, int fd);

// Sends `command` and receives its answer on the link within the rules'
// time limit, without taking the locks: the caller holds both. First drops
// whatever the line and the decoder hold; after a failure, settles the line
// before returning. -1 when the send fails or the answer is bad.
int serial_exchange(link_cell& link, const exchange_rules& rules, const command_record& command,
                    answer_record* answer);

// The end of a run of several exchanges (a burst of more than one chunk):
// the line must stay quiet for twice the longest round trip the run saw
// (at most the settle bound), or a copy of an answer that came one command
// late has shifted the run. 0, or -1 after settling the line.
int exchange_end_run(link_cell& link, const exchange_rules& rules, int64_t longest_round_trip_ns);

// After an answer is refused (its letter, its length, its status): the
// refused frame may have been another command's, and this command's own
// still on its way, so the line is settled as after a time-out: up to the
// settle bound for the owed frame, then until quiet. Returns -1.
int exchange_settle_refused(link_cell& link, FILE* trace);

} // namespace boardlink
