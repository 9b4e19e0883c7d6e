// SPDX-License-Identifier: MIT
// The fault loop: rounds of one to three tool runs at once on one emulated
// board that strikes commands at random (--random-faults: bad letters and
// lengths, short frames, dropped answers, delays), with random signals to
// the runs and to the emulator at random moments. Every run that exits 0 is
// checked against what the board holds, which the oracle knows by replaying
// the emulator's frame log through the board's model: each command the
// board received, in its order. Each run has registers and a burst block of
// its own (and only the first the settings), so a run's result depends on
// nothing that another run of the same round does. SIGKILL is left out: the
// one documented way to hand an answer to the next run.
//
//   fault_loop ROUNDS SEED
#include "board_model.hpp"
#include "process.hpp"

#include <array>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <memory>
#include <random>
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

struct run_plan {
    int slot = 0;
    operation what = operation::get;
    int reg = 0;
    int value = 0;
    std::vector<uint8_t> block;    // load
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

// The board as its frame log says: every frame it received, carried out in order.
sim_board replay(const std::vector<std::string>& frames) {
    sim_board board;
    answer_record answer{};
    for (const std::string& line : frames) {
        std::vector<uint8_t> frame;
        std::istringstream hex(line);
        for (unsigned byte = 0; hex >> std::hex >> byte;) {
            frame.push_back(static_cast<uint8_t>(byte));
        }
        (void)sim_execute(board, frame.data(), frame.size(), answer);
    }
    return board;
}

class loop {
  public:
    loop(unsigned seed, const std::string& scratch)
        : random_(seed), scratch_(scratch),
          sim_({"--random-faults", std::to_string(seed), "--fault-rate", "15", "--log-limit", "0"},
               scratch + "/frames.log") {}

    bool started() const { return sim_.started(); }

    void round(counts& tally) {
        const int clients = 1 + static_cast<int>(random_() % SLOTS);
        std::vector<run_plan> runs(static_cast<std::size_t>(clients));
        const sim_board before = replay(sim_.frames());
        for (int slot = 0; slot < clients; ++slot) {
            plan(runs[static_cast<std::size_t>(slot)], slot, before);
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
        const auto signal_at = begun + std::chrono::milliseconds(random_() % 250);
        std::this_thread::sleep_until(signal_at);
        for (auto& run : runs) {
            if (run.signal != 0) {
                run.process->send(run.signal);
            }
        }
        for (auto& run : runs) {
            const process_end end = run.process->wait(20s);
            ++tally.runs;
            tally.signalled += end.signal != 0 ? 1 : 0;
            if (end.timed_out) {
                report(run, "did not end within 20 s", tally);
            } else if (end.exit_status == 0) {
                ++tally.exit0;
                check(run, before, tally);
            } else if (end.exit_status != 0) {
                ++tally.failed;
            }
        }
        settle();
    }

  private:
    std::mt19937 random_;
    std::string scratch_;
    sim_process sim_;

    void plan(run_plan& run, int slot, const sim_board& board) {
        run.slot = slot;
        run.reg = 0x20 + slot * 8 + static_cast<int>(random_() % 8);
        const uint8_t block_at = static_cast<uint8_t>(0xa0 + slot);
        const int kinds = slot == 0 ? 6 : 4; // the settings are the first slot's
        run.what = static_cast<operation>(random_() % kinds);
        (void)board;
        run.out_path = scratch_ + "/run" + std::to_string(slot);
        std::remove(run.out_path.c_str());
        const std::string timeout = std::to_string(100 + random_() % 900);
        const std::string address = std::to_string(block_at);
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

    // A read that succeeded must show what the board held; nothing else of
    // this round touched its registers, its block or (for the first slot)
    // the settings.
    void check(const run_plan& run, const sim_board& board, counts& tally) {
        const std::string out = read_file(run.out_path);
        std::array<char, 16> value{};
        switch (run.what) {
        case operation::get:
            snprintf(value.data(), value.size(), "0x%02x\n",
                     board.registers[static_cast<std::size_t>(run.reg)]);
            if (out != value.data()) {
                report(run, "printed " + out + " for " + value.data(), tally);
            }
            break;
        case operation::dump: {
            // A block never written reads as zeros.
            std::string held(run.dump_size, '\0');
            const auto found = board.memory.find(static_cast<uint8_t>(0xa0 + run.slot));
            if (found != board.memory.end()) {
                held.assign(found->second.begin(),
                            found->second.begin() + static_cast<long>(run.dump_size));
            }
            if (read_file(run.out_path + ".bin") != held) {
                report(run, "dumped other bytes than the board holds", tally);
            }
            break;
        }
        case operation::read_settings: {
            const auto& s = board.settings;
            const std::string expected =
                "datavalid: " + std::to_string(s[0]) + "\nant: " + std::to_string(s[1]) +
                "\nled select: " + std::to_string(s[2]) +
                "\nled function: " + std::to_string(s[3]) + "\nNote : USB port closed \n";
            if (out != expected) {
                report(run, "printed\n" + out + "for\n" + expected, tally);
            }
            break;
        }
        case operation::set:
        case operation::load:
        case operation::write_settings:
            break; // the next reads show whether they landed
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
