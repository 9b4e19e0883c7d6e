// SPDX-License-Identifier: MIT
// The exchange, the bursts and a whole boardset run over pseudo-terminals,
// each against a floor that moves the same bytes with nothing in between.
#include "bench_support.hpp"
#include "child_process.hpp"
#include <boardlink/link.hpp>

#include "frame.hpp"
#include <atomic>
#include <benchmark/benchmark.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace boardlink;

namespace {

// Times settings reads, bursts and whole program runs against emulators, each benchmark starting
// its own before the timed loop and stopping it afterwards. The floors send frames built in
// advance through ping_pong, while the library's side goes through link_transact and the burst
// calls. The process benchmarks spawn a program in each iteration and keep its peak memory as a
// counter. frame_of copies each frame out of the shared codec.tx_buffer, so the frames built here
// outlive the next encoding.
std::vector<uint8_t> frame_of(const std::vector<uint8_t>& body) {
    const int size = slip_encode(body.data(), static_cast<int>(body.size()));
    return {codec.tx_buffer.begin(), codec.tx_buffer.begin() + size};
}

const std::vector<uint8_t> READ_COMMAND = frame_of({CMD_READ_SETTINGS, 0, 0, 0});
// Only its length is used, as ping_pong counts bytes without comparing them. Too long a frame
// would leave the read waiting for bytes that never come; too short a one would leave a rest for
// the next round.
const std::vector<uint8_t> SETTINGS_ANSWER = frame_of({CMD_READ_SETTINGS, 0, 4, 1, 0, 0, 0, 0});

constexpr uint16_t BURST = 65535;

// What a 65535-byte burst of zeros puts on the line, one exchange a chunk,
// with the letters the link sends (first, middles, last), and the answer
// the emulator gives: the floors talk to the same boardsim as the library,
// so each ratio compares host code with host code.
struct burst_exchange {
    std::vector<uint8_t> command;
    std::size_t answer_size; // the answer's frame, in bytes on the line
};

// Cuts the burst into chunks, the last taking what remains: a chunk of 1000, say, would give 66
// exchanges, the last of 535 bytes.
std::vector<burst_exchange> burst_frames(bool writing) {
    std::vector<burst_exchange> exchanges;
    const std::size_t chunk = writing ? WRITE_BURST_CHUNK : READ_BURST_CHUNK;
    const burst_letters letters = writing ? WRITE_BURST_LETTERS : READ_BURST_LETTERS;
    for (std::size_t offset = 0; offset < BURST; offset += chunk) {
        const std::size_t count = std::min<std::size_t>(chunk, BURST - offset);
        const bool last = offset + count == BURST;
        // The first letter wins if a single chunk covers the whole burst.
        const uint8_t letter = offset == 0 ? letters.first : last ? letters.last : letters.middle;
        // The count goes high byte first: 300 becomes 1 and 44.
        const auto high = static_cast<uint8_t>(count >> 8U);
        const auto low = static_cast<uint8_t>(count & 0xFFU);
        // The second and third bytes give the length of what follows the fourth: 2 for a read
        // command, which carries just the count it wants, and the chunk's size for a write.
        std::vector<uint8_t> command{letter, 0, 2, 0, high, low};
        std::vector<uint8_t> answer{letter, 0, 0, 1};
        if (writing) {
            command = {letter, high, low, 0};
            command.resize(4 + count, 0);
        } else {
            answer = {letter, high, low, 1};
            answer.resize(4 + count, 0);
        }
        // The answer is framed just to be measured: a count byte that SLIP must escape makes it
        // one byte longer than the plain sum.
        exchanges.push_back({frame_of(command), frame_of(answer).size()});
    }
    return exchanges;
}

void exchange_floor(benchmark::State& state) {
    const sim_child sim = start_sim(BOARDSIM_BIN);
    const int line = open_floor_line(sim.tty);
    if (line < 0) {
        state.SkipWithError("cannot open boardsim");
        return;
    }
    for (auto _ : state) {
        if (!ping_pong(line, READ_COMMAND, SETTINGS_ANSWER.size())) {
            state.SkipWithError("ping-pong failed");
            break;
        }
    }
    close(line);
    stop_child(sim.pid);
}

// One settings read a round: each taking the device lock (the default), or
// all under one lock held for the run (link_open_held).
void exchange(benchmark::State& state, bool held) {
    const sim_child sim = start_sim(BOARDSIM_BIN);
    link_handle link = nullptr;
    if ((held ? link_open_held(&link, sim.tty.c_str()) : link_open(&link, sim.tty.c_str())) != 0) {
        state.SkipWithError("cannot open boardsim");
        return;
    }
    command_record command{};
    command.id = CMD_READ_SETTINGS;
    answer_record answer{};
    for (auto _ : state) {
        if (link_transact(link, command, &answer) != 0) {
            state.SkipWithError("exchange failed");
            break;
        }
    }
    link_close(link);
    stop_child(sim.pid);
}

void burst_floor(benchmark::State& state, bool writing) {
    // Built before the loop, so the floor's time holds no encoding.
    const auto exchanges = burst_frames(writing);
    const sim_child sim = start_sim(BOARDSIM_BIN);
    const int line = open_floor_line(sim.tty);
    if (line < 0) {
        state.SkipWithError("cannot open boardsim");
        return;
    }
    for (auto _ : state) {
        // Each answer is read in full before the next command goes out, so the chunks never
        // overlap on the line.
        for (const auto& exchange : exchanges) {
            if (!ping_pong(line, exchange.command, exchange.answer_size)) {
                state.SkipWithError("ping-pong failed");
                break;
            }
        }
    }
    // Payload bytes only; headers, escapes and the answers to writes are left out of the rate.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * BURST);
    close(line);
    stop_child(sim.pid);
}

void burst(benchmark::State& state, bool writing) {
    const sim_child sim = start_sim(BOARDSIM_BIN);
    link_handle link = nullptr;
    if (link_open(&link, sim.tty.c_str()) != 0) {
        state.SkipWithError("cannot open boardsim");
        return;
    }
    // Zeros, as in burst_frames: contents that SLIP escapes would lengthen the library's frames
    // but not the floor's.
    std::vector<uint8_t> block(BURST, 0);
    for (auto _ : state) {
        const int result = writing ? link_write_burst(link, 0, block.data(), BURST)
                                   : link_read_burst(link, 0, block.data(), BURST);
        if (result != 0) {
            state.SkipWithError("burst failed");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * BURST);
    link_close(link);
    stop_child(sim.pid);
}

void process_floor(benchmark::State& state) {
    long peak = 0;
    for (auto _ : state) {
        // The largest peak over the iterations, not an average. The time is that of starting and
        // reaping a program that does nothing, which boardset_run is also set against.
        peak = std::max(peak, run_measured({"/bin/true"}));
    }
    state.counters["peak_rss_kib"] = static_cast<double>(peak);
}

void c_floor_run(benchmark::State& state) {
    const sim_child sim = start_sim(BOARDSIM_BIN);
    long peak = 0;
    for (auto _ : state) {
        peak = std::max(peak, run_measured({C_FLOOR_BIN, sim.tty}));
    }
    state.counters["peak_rss_kib"] = static_cast<double>(peak);
    stop_child(sim.pid);
}

void boardset_run(benchmark::State& state) {
    const sim_child sim = start_sim(BOARDSIM_BIN);
    long peak = 0;
    for (auto _ : state) {
        // Process start and exit are part of the time, as they are in c_floor_run, so the two
        // compare like with like.
        peak = std::max(peak, run_measured({BOARDSET_BIN, "-d", sim.tty}));
    }
    state.counters["peak_rss_kib"] = static_cast<double>(peak);
    stop_child(sim.pid);
}

// Sixteen boards, each read by its own boardset run: one after another, or
// all at once, as the many-boards recipe runs them.
constexpr int BOARDS = 16;

void many_boards(benchmark::State& state, bool parallel) {
    // One emulator a board, so parallel runs never meet on the same terminal.
    std::vector<sim_child> sims;
    for (int i = 0; i < BOARDS; ++i) {
        sims.push_back(start_sim(BOARDSIM_BIN));
    }
    for (auto _ : state) {
        std::vector<pid_t> runs;
        for (const auto& sim : sims) {
            runs.push_back(spawn_process({BOARDSET_BIN, "-d", sim.tty}, {}));
            if (!parallel) {
                // Waiting here, before the next spawn, is what makes the runs sequential.
                wait_process(runs.back(), std::chrono::milliseconds::max());
            }
        }
        if (parallel) {
            // Reaped in the order they started, whichever ends first: the round lasts until the
            // slowest is done either way.
            for (const pid_t run : runs) {
                wait_process(run, std::chrono::milliseconds::max());
            }
        }
    }
    for (const auto& sim : sims) {
        stop_child(sim.pid);
    }
}

// Settings reads on one board in one thread, or on each of two boards in
// two threads at once, by the library and by the floor in the same threads:
// each handle has its own turn and codec, so two boards cost the library
// no more than they cost the floor (the pty and the scheduler's share).
constexpr int READS_PER_BOARD = 1000;

// Runs `reads` on each line in a thread of its own: false when one failed.
template <typename line, typename read_once>
bool reads_in_threads(const std::vector<line>& lines, read_once read) {
    std::atomic<bool> failed{false};
    std::vector<std::thread> threads;
    for (const line& each : lines) {
        threads.emplace_back([&failed, &read, each] {
            for (int i = 0; i < READS_PER_BOARD; ++i) {
                if (!read(each)) {
                    failed = true;
                    return;
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    return !failed;
}

void boards_in_threads(benchmark::State& state, int boards, bool floor) {
    std::vector<sim_child> sims;
    std::vector<link_handle> links;
    std::vector<int> lines;
    link_set_quiet(1);
    for (int i = 0; i < boards; ++i) {
        sims.push_back(start_sim(BOARDSIM_BIN));
        link_handle link = nullptr;
        if (floor) {
            lines.push_back(open_floor_line(sims.back().tty));
        } else if (link_open(&link, sims.back().tty.c_str()) == 0) {
            links.push_back(link);
        }
    }
    command_record command{};
    command.id = CMD_READ_SETTINGS;
    for (auto _ : state) {
        const bool done =
            floor ? reads_in_threads(lines,
                                     [](int fd) {
                                         return fd >= 0 &&
                                                ping_pong(fd, READ_COMMAND, SETTINGS_ANSWER.size());
                                     })
                  : reads_in_threads(links, [&command](link_handle link) {
                        answer_record answer{};
                        return link_transact(link, command, &answer) == 0;
                    });
        if (!done || (!floor && links.size() != static_cast<std::size_t>(boards))) {
            state.SkipWithError("a settings read failed");
            break;
        }
    }
    for (link_handle link : links) {
        link_close(link);
    }
    for (const int fd : lines) {
        close(fd);
    }
    for (const auto& sim : sims) {
        stop_child(sim.pid);
    }
    link_set_quiet(0);
}

} // namespace

BENCHMARK_CAPTURE(boards_in_threads, one_floor, 1, true)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(boards_in_threads, one, 1, false)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(boards_in_threads, two_floor, 2, true)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(boards_in_threads, two, 2, false)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(many_boards, sequential, false)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(many_boards, parallel, true)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(exchange_floor)->UseRealTime();
BENCHMARK_CAPTURE(exchange, locked_each, false)->UseRealTime();
BENCHMARK_CAPTURE(exchange, held, true)->UseRealTime();
BENCHMARK_CAPTURE(burst_floor, write, true)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(burst, write, true)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(burst_floor, read, false)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(burst, read, false)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(process_floor)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(c_floor_run)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(boardset_run)->UseRealTime()->Unit(benchmark::kMicrosecond);
