// SPDX-License-Identifier: MIT
// The fault loop: rounds of one to three tool runs at once on one emulated
// board that strikes commands at random (--random-faults: bad letters and
// lengths, short frames, dropped answers, delays), with random signals to
// the runs and to the emulator at random moments. Every run that exits 0 is
// checked against what the board may hold. The oracle keeps, for each
// register, each 600-byte part of a burst block and the settings, every
// value the board may hold; the emulator's frame log tells what reached the
// board: a write whose command is not in it never landed, one whose run
// succeeded did, and the last command a failed run got in may or may not
// have been carried out (a dropped answer is a command the board never
// served). A successful read must show one of the values, and then that
// one is known. Each run has registers and a burst block of its own (and
// only the first the settings), so a run's result depends on nothing that
// another run of the same round does. SIGKILL is left out: the one
// documented way to hand an answer to the next run.
//
//   fault_loop ROUNDS SEED
#include "frame.hpp"
#include "process.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;

constexpr int SLOTS = 3;
constexpr std::array<int, 8> SIGNALS = {SIGTERM, SIGINT,  SIGHUP,  SIGQUIT,
                                        SIGUSR1, SIGUSR2, SIGALRM, SIGPIPE};

enum class operation { get, set, load, dump, read_settings, write_settings };

using bytes = std::vector<uint8_t>;

// What the board may hold, place by place.
struct possible {
    std::map<int, std::set<int>> registers;                       // absent: 0
    std::map<std::pair<int, std::size_t>, std::set<bytes>> parts; // (slot, part): absent: zeros
    std::set<bytes> settings{bytes{0, 0, 0, 0}};
};

struct run_plan {
    int slot = 0;
    operation what = operation::get;
    int reg = 0;
    int value = 0;
    bytes block;                   // load
    std::size_t dump_size = 0;     // dump
    std::array<int, 3> settings{}; // write_settings
    std::vector<std::string> argv;
    std::string out_path;
    std::unique_ptr<background_run> process;
    int signal = 0; // sent to it, 0 for none
};

struct counts {
    long runs = 0, exit0 = 0, failed = 0, signalled = 0, sim_signals = 0, wrong = 0;
};

bytes frame_of(const std::string& line) {
    bytes frame;
    std::istringstream hex(line);
    for (unsigned byte = 0; hex >> std::hex >> byte;) {
        frame.push_back(static_cast<uint8_t>(byte));
    }
    return frame;
}

bool is_write_chunk(uint8_t letter) {
    return letter == CMD_WRITE_BURST_SINGLE || letter == CMD_WRITE_BURST_FIRST ||
           letter == CMD_WRITE_BURST_MIDDLE || letter == CMD_WRITE_BURST_LAST;
}

constexpr std::size_t PART = boardlink::WRITE_BURST_CHUNK;

uint8_t block_address(int slot) {
    return static_cast<uint8_t>(0xa0 + slot);
}

class loop {
  public:
    loop(unsigned seed, const std::string& scratch)
        : random_(seed), scratch_(scratch),
          sim_({"--random-faults", std::to_string(seed), "--fault-rate", "25", "--max-delay", "150",
                "--log-limit", "0"},
               scratch + "/frames.log") {}

    bool started() const { return sim_.started(); }

    void round(counts& tally) {
        const int clients = 1 + static_cast<int>(random_() % SLOTS);
        std::vector<run_plan> runs(static_cast<std::size_t>(clients));
        const std::size_t logged_before = sim_.frames().size();
        for (int slot = 0; slot < clients; ++slot) {
            plan(runs[static_cast<std::size_t>(slot)], slot);
        }
        const auto begun = std::chrono::steady_clock::now();
        for (auto& run : runs) {
            run.process =
                std::make_unique<background_run>(run.argv, run.out_path, run.out_path + ".err");
            if (random_() % 3 == 0) {
                run.signal = SIGNALS[random_() % SIGNALS.size()];
            }
        }
        if (random_() % 10 == 0) {
            kill(sim_.pid(), SIGUSR1); // the emulator's count, mid-round
            ++tally.sim_signals;
        }
        std::this_thread::sleep_until(begun + std::chrono::milliseconds(random_() % 150));
        for (auto& run : runs) {
            if (run.signal != 0) {
                run.process->send(run.signal);
            }
        }
        std::vector<bool> succeeded;
        for (auto& run : runs) {
            // boardset waits without limit for a board that never answers, as
            // specified: after 5 s it is stopped, which it settles and ends by.
            const bool boardset =
                run.what == operation::read_settings || run.what == operation::write_settings;
            const process_end end =
                boardset ? run.process->wait(30s, SIGTERM, 5s) : run.process->wait(30s);
            ++tally.runs;
            tally.signalled += end.signal != 0 ? 1 : 0;
            tally.exit0 += end.exit_status == 0 ? 1 : 0;
            tally.failed += end.exit_status != 0 && end.signal == 0 ? 1 : 0;
            if (end.timed_out) {
                report(run, "did not end within 30 s", tally);
            }
            succeeded.push_back(end.exit_status == 0);
        }
        settle();
        const std::vector<std::string> all = sim_.frames();
        std::vector<bytes> frames;
        for (std::size_t i = logged_before; i < all.size(); ++i) {
            frames.push_back(frame_of(all[i]));
        }
        for (std::size_t i = 0; i < runs.size(); ++i) {
            learn(runs[i], succeeded[i], frames, tally);
        }
    }

  private:
    std::mt19937 random_;
    std::string scratch_;
    sim_process sim_;
    possible board_;

    void plan(run_plan& run, int slot) {
        run.slot = slot;
        run.reg = 0x20 + slot * 8 + static_cast<int>(random_() % 8);
        const int kinds = slot == 0 ? 6 : 4; // the settings are the first slot's
        run.what = static_cast<operation>(random_() % kinds);
        run.out_path = scratch_ + "/run" + std::to_string(slot);
        std::remove(run.out_path.c_str());
        const std::string timeout = std::to_string(100 + random_() % 900);
        const std::string address = std::to_string(block_address(slot));
        switch (run.what) {
        case operation::get:
            run.argv = tool("boardreg", {"-t", timeout, "get", std::to_string(run.reg)});
            break;
        case operation::set:
            run.value = static_cast<int>(random_() % 256);
            run.argv = tool("boardreg", {"-t", timeout, "set", std::to_string(run.reg),
                                         std::to_string(run.value)});
            break;
        case operation::load: {
            run.block.resize(1 + random_() % 2000);
            for (auto& byte : run.block) {
                byte = static_cast<uint8_t>(random_());
            }
            const std::string file = run.out_path + ".in";
            write_file(file, std::string(run.block.begin(), run.block.end()));
            run.argv = tool("boardreg", {"-t", timeout, "load", address, file});
            break;
        }
        case operation::dump:
            run.dump_size = 1 + random_() % 2000;
            std::remove((run.out_path + ".bin").c_str());
            run.argv = tool("boardreg", {"-t", timeout, "dump", "-o", run.out_path + ".bin",
                                         address, std::to_string(run.dump_size)});
            break;
        case operation::read_settings:
            run.argv = tool("boardset", {});
            break;
        case operation::write_settings:
            for (auto& value : run.settings) {
                value = static_cast<int>(random_() % 2);
            }
            run.argv = tool("boardset", {"-w", std::to_string(run.settings[0]) + "," +
                                                   std::to_string(run.settings[1]) + "," +
                                                   std::to_string(run.settings[2])});
            break;
        }
    }

    std::vector<std::string> tool(const std::string& name, std::vector<std::string> args) const {
        std::vector<std::string> argv = tool_argv(name == "boardreg" ? BOARDREG_BIN : BOARDSET_BIN);
        argv.insert(argv.end(), {"-d", sim_.tty()});
        argv.insert(argv.end(), args.begin(), args.end());
        return argv;
    }

    // The part `index` of a slot's block as `block` leaves it over `old`.
    static bytes overlay(const bytes& old, const bytes& block, std::size_t index) {
        bytes part = old;
        for (std::size_t i = 0; i < PART && index * PART + i < block.size(); ++i) {
            part[i] = block[index * PART + i];
        }
        return part;
    }

    std::set<bytes>& part(int slot, std::size_t index) {
        auto& values = board_.parts[{slot, index}];
        if (values.empty()) {
            values.insert(bytes(PART, 0));
        }
        return values;
    }

    std::set<int>& reg(int number) {
        auto& values = board_.registers[number];
        if (values.empty()) {
            values.insert(0);
        }
        return values;
    }

    // What a run tells: a read that succeeded must show a value the board
    // may hold, which is then known; a write, by what of it reached the board.
    void learn(const run_plan& run, bool ok, const std::vector<bytes>& frames, counts& tally) {
        std::size_t got_in = 0;
        for (const bytes& frame : frames) {
            const bool mine =
                frame.size() >= 4 &&
                ((run.what == operation::set && frame[0] == CMD_WRITE_REGISTER &&
                  frame[3] == run.reg) ||
                 (run.what == operation::load && is_write_chunk(frame[0]) &&
                  frame[3] == block_address(run.slot)) ||
                 (run.what == operation::write_settings && frame[0] == CMD_WRITE_SETTINGS));
            got_in += mine ? 1 : 0;
        }
        switch (run.what) {
        case operation::set:
            if (ok) {
                reg(run.reg) = {run.value};
            } else if (got_in > 0) {
                reg(run.reg).insert(run.value);
            }
            break;
        case operation::load: {
            const std::size_t parts = (run.block.size() + PART - 1) / PART;
            const std::size_t certain = ok ? parts : (got_in > 0 ? got_in - 1 : 0);
            for (std::size_t i = 0; i < parts; ++i) {
                auto& values = part(run.slot, i);
                std::set<bytes> next;
                for (const bytes& old : values) {
                    if (i >= certain && !(i == certain && got_in > certain)) {
                        next.insert(old); // never reached the board
                    } else if (i == certain && !ok) {
                        next.insert(old); // may or may not have been carried out
                        next.insert(overlay(old, run.block, i));
                    } else {
                        next.insert(overlay(old, run.block, i));
                    }
                }
                values = next;
            }
            break;
        }
        case operation::write_settings:
            if (got_in > 0) {
                const bytes block{1, static_cast<uint8_t>(run.settings[0]),
                                  static_cast<uint8_t>(run.settings[1]),
                                  static_cast<uint8_t>(run.settings[2])};
                if (ok) {
                    board_.settings = {block};
                } else {
                    board_.settings.insert(block);
                }
            }
            break;
        case operation::get:
        case operation::dump:
        case operation::read_settings:
            if (ok) {
                check(run, tally);
            }
            break;
        }
    }

    void check(const run_plan& run, counts& tally) {
        const std::string out = read_file(run.out_path);
        if (run.what == operation::get) {
            const int value = static_cast<int>(std::strtol(out.c_str(), nullptr, 16));
            auto& values = reg(run.reg);
            if (out.size() != 5 || values.count(value) == 0) {
                report(run, "printed " + out, tally);
            } else {
                values = {value};
            }
        } else if (run.what == operation::dump) {
            const std::string dumped = read_file(run.out_path + ".bin");
            for (std::size_t i = 0; i * PART < run.dump_size; ++i) {
                const std::size_t length = std::min(PART, run.dump_size - i * PART);
                const bytes slice(
                    dumped.begin() + static_cast<long>(std::min(dumped.size(), i * PART)),
                    dumped.begin() + static_cast<long>(std::min(dumped.size(), i * PART + length)));
                std::set<bytes> fitting;
                for (const bytes& value : part(run.slot, i)) {
                    if (std::equal(slice.begin(), slice.end(), value.begin()) &&
                        slice.size() == length) {
                        fitting.insert(value);
                    }
                }
                if (fitting.empty()) {
                    report(run, "dumped bytes the board cannot hold at " + std::to_string(i * PART),
                           tally);
                    return;
                }
                part(run.slot, i) = fitting;
            }
        } else {
            for (const bytes& s : board_.settings) {
                const std::string shown =
                    "datavalid: " + std::to_string(s[0]) + "\nant: " + std::to_string(s[1]) +
                    "\nled select: " + std::to_string(s[2]) +
                    "\nled function: " + std::to_string(s[3]) + "\nNote : USB port closed \n";
                if (out == shown) {
                    board_.settings = {s};
                    return;
                }
            }
            report(run, "printed\n" + out, tally);
        }
    }

    void report(const run_plan& run, const std::string& what, counts& tally) {
        ++tally.wrong;
        std::string command;
        for (const auto& arg : run.argv) {
            command += " " + arg;
        }
        fprintf(stderr, "fault_loop: WRONG:%s %s\n", command.c_str(), what.c_str());
    }

    // Every run is over; what they sent is all in the log once it stops growing.
    void settle() const {
        std::size_t seen = sim_.frames().size();
        for (int quiet = 0; quiet < 3;) {
            std::this_thread::sleep_for(50ms);
            const std::size_t now = sim_.frames().size();
            quiet = now == seen ? quiet + 1 : 0;
            seen = now;
        }
    }
};

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: fault_loop ROUNDS SEED\n");
        return 2;
    }
    const long rounds = std::stol(argv[1]);
    const auto seed = static_cast<unsigned>(std::stoul(argv[2]));
    const rlimit no_core{0, 0}; // SIGQUIT ends runs with a core dump: none here
    setrlimit(RLIMIT_CORE, &no_core);
    const scratch_dir scratch;
    loop board(seed, scratch.path());
    if (!board.started()) {
        fprintf(stderr, "fault_loop: the emulator did not start\n");
        return 1;
    }
    counts tally;
    for (long i = 0; i < rounds; ++i) {
        board.round(tally);
    }
    printf("fault_loop: %ld rounds, %ld runs: %ld exited 0 and were checked, %ld failed, %ld "
           "ended by a signal; %ld signals to the emulator; %ld wrong results\n",
           rounds, tally.runs, tally.exit0, tally.failed, tally.signalled, tally.sim_signals,
           tally.wrong);
    return tally.wrong == 0 ? 0 : 1;
}
