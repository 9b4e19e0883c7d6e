// SPDX-License-Identifier: MIT
#include "serve.hpp"

#include "frame_oracle.hpp"
#include "signal_waits.hpp"

#include "frame.hpp"
#include "printable_text.hpp"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <unistd.h>

using namespace boardlink;

namespace {

void hang_up(sim_run& run) {
    sim_hang_up(run.line);
    run.hung_up = true;
}

// Saves a settings block just written; false, after saying so at once,
// when the flash file cannot take it.
bool save_settings(sim_run& run) {
    if (!run.board.settings_written || run.options.flash_path == nullptr) {
        return true;
    }
    run.board.settings_written = false;
    if (sim_save_flash(run.options.flash_path, run.board.settings)) {
        return true;
    }
    fprintf(stderr, "boardsim: cannot save %s: %s; the write is answered as failed\n",
            boardlink::printable_name(run.options.flash_path).c_str(), strerror(errno));
    return false;
}

void send_answer(sim_run& run, const std::vector<uint8_t>& bytes, unsigned trickle_ms) {
    if (trickle_ms == 0) {
        (void)sim_send(run.line, bytes.data(), bytes.size());
        return;
    }
    for (const uint8_t& byte : bytes) {
        if (sim_stop_requested()) {
            return;
        }
        (void)sim_send(run.line, &byte, 1);
        sim_sleep(trickle_ms);
    }
}

// An answer on its way: the record, and the bytes that go on the line.
struct answer_in_flight {
    answer_record record{};
    std::size_t payload_length = 0;
    std::vector<uint8_t> bytes;
    bool cut = false; // hang up once the bytes are out
};

// A device line whose far end went (the host unplugged the gadget): the board
// lost its power with it. Its open burst and any frame half read are gone;
// it waits for the line to come back and serves it again.
void lose_power(sim_run& run) {
    fprintf(stderr, "boardsim: %s hung up%s\n",
            boardlink::printable_name(run.line.device_path).c_str(),
            run.line.comes_back ? "; waiting for it to come back" : "");
    sim_power_loss(run);
    if (!sim_reopen_device(run.line)) {
        run.hung_up = true; // a stop came first, or the line cannot come back
        run.line_gone = !sim_stop_requested();
    }
}

// Holds the answer back for `ms`. A device line that hangs up meanwhile
// takes the board's power, and the answer with it: false.
bool hold_back(sim_run& run, unsigned ms) {
    // A pseudo-terminal of our own never hangs up: its slave is held open.
    if (sim_sleep_watching(run.line.master, ms)) {
        return true;
    }
    lose_power(run);
    return false;
}

// Stage 1, before answering: false when the command gets no answer at all.
bool before_answering(sim_run& run, const sim_faults& faults) {
    if (faults.silent) {
        // The host gives up waiting, and with it the burst this belongs to.
        sim_abandon_burst(run.board);
        return false;
    }
    if (!hold_back(run, faults.delay_ms)) {
        return false;
    }
    if (faults.hangup) {
        hang_up(run);
        return false;
    }
    return true;
}

// Stage 2, the answer's shape: the command carried out, the answer spoiled.
answer_in_flight shape_answer(sim_run& run, const std::vector<uint8_t>& frame,
                              const sim_faults& faults, bool faulty) {
    answer_in_flight answer;
    // A board that acknowledges writes and keeps nothing: what it held comes back.
    const sim_board kept = faults.forget ? run.board : sim_board{};
    const sim_settings before = run.board.settings;
    answer.payload_length = sim_execute(run.board, frame.data(), frame.size(), answer.record);
    if (faults.forget) {
        run.board.settings = kept.settings;
        run.board.registers = kept.registers;
        run.board.memory = kept.memory;
        run.board.settings_written = false;
    }
    sim_log_violations(run.records, run.board.violations, run.commands);
    if (!save_settings(run)) {
        // Assumed of a real board: a block its flash did not take is not
        // the block it holds, and the write is answered with a status other
        // than 1 (done), the only one specified; 0 is taken for "failed".
        run.board.settings = before;
        answer.record.status = 0;
    }
    answer.bytes = sim_answer_bytes(answer.record, answer.payload_length, faults, faulty);
    answer.cut = faults.cut && *faults.cut < answer.bytes.size();
    if (answer.cut) {
        answer.bytes.resize(*faults.cut);
    }
    const bool stalled = faults.stall && *faults.stall < answer.bytes.size();
    if (stalled) {
        answer.bytes.resize(*faults.stall);
    }
    // The host gives a burst up at a chunk whose answer it cannot take.
    if (faulty &&
        (answer.cut || stalled || sim_host_rejects(answer.bytes, answer.payload_length))) {
        sim_abandon_burst(run.board);
    }
    return answer;
}

// Stage 3, delivery: the bytes, then a hang-up or a late second answer.
void deliver(sim_run& run, const answer_in_flight& answer, const sim_faults& faults) {
    send_answer(run, answer.bytes, faults.trickle_ms);
    if (answer.cut) {
        sim_sleep(50); // let the host take in the part that came
        hang_up(run);
        return;
    }
    // An answer that comes again, late: what a board that was slow to answer
    // a command the host has given up on puts on the line.
    if (faults.late_ms) {
        sim_sleep(*faults.late_ms);
        const std::vector<uint8_t> again =
            sim_answer_bytes(answer.record, answer.payload_length, faults, false);
        (void)sim_send(run.line, again.data(), again.size());
    }
}

void answer_frame(sim_run& run, const std::vector<uint8_t>& frame) {
    ++run.commands;
    sim_log_frame(run.records, frame.data(), frame.size());
    sim_random_faults& random = run.options.random_faults;
    const sim_faults drawn = random.enabled ? sim_draw_fault(random) : run.options.faults;
    const bool faulty =
        random.enabled ? sim_any_fault(drawn) : sim_faults_apply(drawn, run.commands);
    // A command that no fault strikes is answered as by a board without any.
    const sim_faults faults = faulty ? drawn : sim_faults{};
    if (!before_answering(run, faults)) {
        return;
    }
    deliver(run, shape_answer(run, frame, faults, faulty), faults);
}

} // namespace

void sim_serve(sim_run& run) {
    std::array<uint8_t, SLIP_BUFFER_SIZE> chunk{};
    while (!sim_stop_requested() && !run.hung_up) {
        if (sim_take_report_request()) {
            sim_report_violations(run);
        }
        if (sim_wait(run.line.master, POLLIN, -1) <= 0) {
            continue; // a signal: the loop condition decides
        }
        const ssize_t got = read(run.line.master, chunk.data(), chunk.size());
        if (got > 0) {
            sim_take_bytes(run, chunk.data(), static_cast<std::size_t>(got));
        } else if (run.line.device_path != nullptr &&
                   (got == 0 || (errno != EAGAIN && errno != EINTR))) {
            lose_power(run);
        }
    }
}

void sim_power_loss(sim_run& run) {
    ++run.power_losses;
    sim_abandon_burst(run.board);
    // Assumed of a real board, which starts listening at power-up in the
    // middle of whatever the line carries: it cannot tell the tail of a
    // frame from a frame, so it ignores what comes before the first END.
    // Here the gadget's driver even keeps what the host sent before the
    // unplug and delivers it once the line is back: the tail of a chunk.
    run.decoder.drop_until_end(); // the frame half read goes too
}

void sim_take_bytes(sim_run& run, const uint8_t* data, std::size_t size) {
    // Bytes read before a power loss went with it.
    const unsigned power_losses = run.power_losses;
    for (std::size_t i = 0;
         i < size && !run.hung_up && !sim_stop_requested() && run.power_losses == power_losses;
         ++i) {
        if (run.decoder.feed(data[i])) {
            answer_frame(run, run.decoder.frame());
        }
    }
}

void sim_report_violations(const sim_run& run) {
    fprintf(stderr, "boardsim: %zu burst sequence errors, %zu bursts abandoned in %u commands\n",
            run.board.violations.size(), run.board.abandoned.size(), run.commands);
}
