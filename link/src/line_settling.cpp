// SPDX-License-Identifier: MIT
// Settling the line around the exchanges: what waits before a command
// (another run's late bytes, or an answer no command of this run asked
// for), a second answer behind the answer, the quiet a run of several
// exchanges ends on, and after a failure the wait for the answer still owed
// and for quiet. `unsettled` is written here alone.
#include "line_settling.hpp"
#include "line_wait.hpp"

#include "failure.hpp"
#include "frame.hpp"
#include "trace.hpp"

#include <algorithm>
#include <array>
#include <sys/ioctl.h>

namespace boardlink {

namespace {

// Whether a frame would pass as an answer: a header's worth, an answer letter.
bool passes_as_answer(const slip_frame& frame) {
    return frame.length >= RECORD_HEADER_SIZE && answer_id_valid(frame.data[0]) != 0;
}

// Drops what comes in until the line has been quiet for LINE_QUIET_MS, at
// most LINE_QUIET_WAIT_MAX_MS; the number of bytes dropped.
std::size_t wait_for_quiet(int fd) {
    const clock_limit give_up = clock_limit_from_now(LINE_QUIET_WAIT_MAX_MS);
    std::array<uint8_t, SLIP_BUFFER_SIZE> chunk;
    std::size_t dropped = 0;
    std::size_t got = 0;
    // Quiet, or hung up, or a state the next exchange will meet: done.
    while (clock_time_left(give_up) > 0 &&
           line_read_some(fd, clock_limit_from_now(LINE_QUIET_MS), false, chunk.data(),
                          chunk.size(), got) == line_got::bytes) {
        dropped += got;
    }
    return dropped;
}

// Feeds the decoder until the frame it is collecting completes, at most until
// `limit`; whether it did (not when the line hung up: nothing more comes).
bool wait_for_owed_frame(slip_codec& coder, int fd, const clock_limit& limit) {
    std::array<uint8_t, SLIP_BUFFER_SIZE> chunk;
    std::size_t got = 0;
    while (slip_take_frame(coder) == 0) {
        if (line_read_some(fd, limit, false, chunk.data(), chunk.size(), got) != line_got::bytes) {
            return false;
        }
        slip_decode_bytes(coder, chunk.data(), got);
    }
    return true;
}

// Reads what comes until the line has been quiet for `quiet_ms` (at most
// `most_ms` in all): whether a frame that would pass as an answer came
// whole among it. The rest is dropped.
bool answer_comes(slip_codec& coder, int fd, int quiet_ms, int most_ms) {
    std::array<uint8_t, SLIP_BUFFER_SIZE> chunk;
    std::size_t got = 0;
    const clock_limit give_up = clock_limit_from_now(most_ms);
    bool seen = false;
    slip_reset(coder);
    while (!seen && clock_time_left(give_up) > 0 &&
           line_read_some(fd, clock_limit_from_now(quiet_ms), false, chunk.data(), chunk.size(),
                          got) == line_got::bytes) {
        std::size_t at = 0;
        while (!seen && at < got) {
            at += slip_decode_until_frame(coder, chunk.data() + at, got - at);
            if (slip_take_frame(coder) != 0) {
                seen = passes_as_answer(slip_frame_view(coder));
            }
        }
    }
    slip_reset(coder);
    return seen;
}

// What is waiting on the line, and what follows it until the line is quiet.
bool waiting_answer(slip_codec& coder, int fd) {
    return answer_comes(coder, fd, LINE_QUIET_MS, LINE_QUIET_WAIT_MAX_MS);
}

} // namespace

bool line_settle(slip_codec& coder, int fd, bool answer_owed, FILE* trace) {
    const clock_limit limit = clock_limit_from_now(LINE_SETTLE_MAX_MS);
    bool settled = true;
    if (answer_owed) {
        settled = wait_for_owed_frame(coder, fd, limit);
        if (settled) {
            trace_event(trace, "dropped the late answer of the failed command");
        }
    }
    const std::size_t dropped = wait_for_quiet(fd);
    if (dropped > 0) {
        trace_event(trace, "dropped %zu late bytes after a failed exchange", dropped);
    }
    slip_reset(coder);
    return settled;
}

// Drops whatever the line and the decoder hold before a command goes out:
// another run's late bytes, drained until the line is quiet, so that a
// frame still trickling in is gone too. Within a run, a whole answer among
// them is no command's: the board answered twice, and taking the next
// answer as the next command's would shift every one after it.
int discard_stale_input(link_cell& link, FILE* trace) {
    if (link.unsettled != 0) {
        // The last settling ran out of time: give the line one more chance.
        line_settle(link.codec, link.fd, false, trace);
        link.unsettled = 0;
    }
    int queued = 0;
    if (ioctl(link.fd, FIONREAD, &queued) != 0) {
        queued = 0; // not a terminal (a pipe in a test): nothing is kept from before
    }
    if (queued > 0) {
        if (link.in_run == 0) {
            (void)line_settle(link.codec, link.fd, false, nullptr);
        } else if (waiting_answer(link.codec, link.fd)) {
            failure_set(LINK_FAILURE_MALFORMED, "an answer that no command asked for");
            return exchange_settle_failed(link, false, trace);
        }
        trace_event(trace, "dropped %d stale bytes", queued);
    }
    slip_reset(link.codec);
    return 0;
}

// Whether `bytes` hold a whole frame that would pass as an answer.
bool holds_an_answer(slip_codec& coder, const uint8_t* bytes, std::size_t size) {
    slip_reset(coder);
    std::size_t at = 0;
    while (at < size) {
        at += slip_decode_until_frame(coder, bytes + at, size - at);
        if (slip_take_frame(coder) != 0) {
            if (passes_as_answer(slip_frame_view(coder))) {
                return true;
            }
        }
    }
    return false;
}

int exchange_end_run(link_cell& link, const exchange_rules& rules, int64_t longest_round_trip_ns) {
    const int64_t twice = (2 * longest_round_trip_ns + CLOCK_NS_PER_MS - 1) / CLOCK_NS_PER_MS;
    const int quiet_ms = static_cast<int>(std::clamp<int64_t>(twice, 1, LINE_SETTLE_MAX_MS));
    if (!answer_comes(link.codec, link.fd, quiet_ms, LINE_SETTLE_MAX_MS)) {
        return 0;
    }
    failure_set(LINK_FAILURE_MALFORMED, "an answer that no command asked for");
    return exchange_settle_failed(link, false, rules.trace);
}

int exchange_end_held_run(link_cell& link, const exchange_rules& rules) {
    const bool several = link.held != 0 && link.run_answers > 1;
    const int64_t longest = link.run_longest_ns;
    link.run_answers = 0;
    link.run_longest_ns = 0;
    return several ? exchange_end_run(link, rules, longest) : 0;
}

int exchange_settle_failed(link_cell& link, bool answer_owed, FILE* trace) {
    link.unsettled = line_settle(link.codec, link.fd, answer_owed, trace) ? 0 : 1;
    return -1;
}

int exchange_settle_refused(link_cell& link, FILE* trace) {
    return exchange_settle_failed(link, true, trace);
}

} // namespace boardlink
