// SPDX-License-Identifier: MIT
// The command/answer exchange: the send, the receive, and both under the
// rules of one exchange.
#pragma once

#include "frame.hpp"
#include "handle.hpp"
#include "line_settling.hpp"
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

} // namespace boardlink
