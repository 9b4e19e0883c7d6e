// SPDX-License-Identifier: MIT
// Soak: three programs of two threads each share one emulated board that
// strikes commands at random with faults the link can detect, and a fourth
// program is stopped with SIGTERM at random moments, mid-exchange and
// mid-burst, and started again. Every call that reports success is checked
// against what the caller may expect the board to hold; a wrong result, a
// hang or a burst sequence error fails the run.
//
//   soak run OPERATIONS SEED     the whole soak (starts the board and clients)
//   soak client TTY INDEX OPERATIONS SEED   one program, two workers
//   soak stopped TTY OPERATIONS SEED STATE  the program that is stopped: one
//                                           worker whose model lives in STATE
#include "child_process.hpp"
#include "process.hpp"
#include <boardlink/link.hpp>

#include "frame.hpp"
#include <array>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace boardlink;

namespace {

constexpr int PROGRAMS = 3;
constexpr int WORKERS = 2; // per program
constexpr int TIME_LIMIT_MS = 100;
constexpr int REGISTERS_PER_WORKER = 16;

struct tally {
    long operations = 0;
    long failures = 0; // calls that returned -1: expected under faults
    long wrong = 0;    // calls that returned 0 with a result the board cannot hold
};

// What one worker may expect its part of the board to hold. A failed write
// may or may not have landed, chunk by chunk, so each place keeps every value
// it may hold until a successful transfer settles it.
class worker {
  public:
    worker(link_handle link, int id, unsigned seed)
        : link_(link), id_(id), generator_(seed), burst_size_(700 + id * 611U),
          registers_(REGISTERS_PER_WORKER, std::set<int>{0}),
          chunks_((burst_size_ + WRITE_BURST_CHUNK - 1) / WRITE_BURST_CHUNK, std::set<int>{-1}) {}

    void run(long operations, tally& counts) {
        for (long i = 0; i < operations; ++i) {
            const bool done = step(counts);
            ++counts.operations;
            counts.failures += done ? 0 : 1;
        }
    }

    // One operation, for the program that is stopped.
    bool step_once(tally& counts) { return step(counts); }

    // The model as text, and back: it outlives the program that is stopped.
    std::string saved() const {
        std::ostringstream out;
        out << next_write_ << "\n";
        for (const auto* places : {&registers_, &chunks_}) {
            for (const auto& values : *places) {
                for (const int v : values) {
                    out << v << " ";
                }
                out << "\n";
            }
        }
        return out.str();
    }
    void restore(const std::string& text) {
        std::istringstream in(text);
        std::string line;
        if (!std::getline(in, line)) {
            return;
        }
        next_write_ = std::stoi(line);
        for (auto* places : {&registers_, &chunks_}) {
            for (auto& values : *places) {
                std::getline(in, line);
                std::istringstream numbers(line);
                values.clear();
                for (int v = 0; numbers >> v;) {
                    values.insert(v);
                }
            }
        }
    }

  private:
    uint8_t address(int register_index) const {
        return static_cast<uint8_t>(id_ * REGISTERS_PER_WORKER + register_index);
    }
    uint8_t burst_address() const { return static_cast<uint8_t>(0x80 + id_); }
    // The bytes of write number `k` (-1: the zeros the board starts with).
    uint8_t pattern(int k, std::size_t i) const {
        return k < 0 ? 0 : static_cast<uint8_t>(k * 37 + static_cast<int>(i) * 11 + id_ * 101);
    }

    bool step(tally& counts) {
        const int kind = std::uniform_int_distribution<int>(0, 3)(generator_);
        const int index =
            std::uniform_int_distribution<int>(0, REGISTERS_PER_WORKER - 1)(generator_);
        auto& held = registers_[static_cast<std::size_t>(index)];
        switch (kind) {
        case 0: {
            const int value = (next_write_++) & 0xFF;
            if (link_write_register(link_, address(index), static_cast<uint8_t>(value)) != 0) {
                held.insert(value);
                return false;
            }
            held = {value};
            return true;
        }
        case 1: {
            uint8_t value = 0;
            if (link_read_register(link_, address(index), &value) != 0) {
                return false;
            }
            if (held.count(value) == 0) {
                fprintf(stderr, "worker %d: register 0x%02x read 0x%02x\n", id_, address(index),
                        value);
                ++counts.wrong;
            }
            held = {value};
            return true;
        }
        case 2: {
            const int k = next_write_++;
            std::vector<uint8_t> block(burst_size_);
            for (std::size_t i = 0; i < block.size(); ++i) {
                block[i] = pattern(k, i);
            }
            const bool done = link_write_burst(link_, burst_address(), block.data(),
                                               static_cast<uint16_t>(burst_size_)) == 0;
            for (auto& chunk : chunks_) {
                if (!done) {
                    chunk.insert(k);
                } else {
                    chunk = {k};
                }
            }
            return done;
        }
        default: {
            std::vector<uint8_t> block(burst_size_);
            if (link_read_burst(link_, burst_address(), block.data(),
                                static_cast<uint16_t>(burst_size_)) != 0) {
                return false;
            }
            check_block(block, counts);
            return true;
        }
        }
    }

    void check_block(const std::vector<uint8_t>& block, tally& counts) {
        for (std::size_t c = 0; c < chunks_.size(); ++c) {
            const std::size_t start = c * WRITE_BURST_CHUNK;
            const std::size_t end = std::min(block.size(), start + WRITE_BURST_CHUNK);
            int found = -2;
            for (const int k : chunks_[c]) {
                bool same = true;
                for (std::size_t i = start; i < end && same; ++i) {
                    same = block[i] == pattern(k, i);
                }
                found = same ? k : found;
            }
            if (found == -2) {
                fprintf(stderr, "worker %d: burst chunk %zu holds no write of its own\n", id_, c);
                ++counts.wrong;
                return;
            }
            chunks_[c] = {found};
        }
    }

    link_handle link_;
    int id_;
    std::mt19937 generator_;
    std::size_t burst_size_;
    std::vector<std::set<int>> registers_;
    std::vector<std::set<int>> chunks_;
    int next_write_ = 1;
};

int client(const char* tty, int index, long operations, unsigned seed) {
    link_handle link = nullptr;
    if (link_open(&link, tty) != 0) {
        return 1;
    }
    link_set_timeout(TIME_LIMIT_MS);
    link_set_status_check(1);
    std::array<tally, WORKERS> counts{};
    std::vector<std::thread> threads;
    for (int t = 0; t < WORKERS; ++t) {
        threads.emplace_back([&, t] {
            const int id = index * WORKERS + t;
            worker(link, id, seed * 1000 + static_cast<unsigned>(id))
                .run(operations, counts[static_cast<std::size_t>(t)]);
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    tally sum;
    for (const auto& c : counts) {
        sum.operations += c.operations;
        sum.failures += c.failures;
        sum.wrong += c.wrong;
    }
    printf("%ld %ld %ld\n", sum.operations, sum.failures, sum.wrong);
    fflush(stdout);
    link_close(link);
    return 0;
}

std::atomic<int> stop_signal{0};

void on_stop(int signal) {
    stop_signal = signal;
    link_abandon();
}

// The program that is stopped: stops as the tools do (abandon, settle,
// close, die of the signal), saving its model after every operation.
int stopped_client(const char* tty, long operations, unsigned seed, const char* state) {
    struct sigaction action {};
    action.sa_handler = on_stop;
    sigaction(SIGTERM, &action, nullptr);
    const auto die_if_stopped = [] {
        if (stop_signal != 0) {
            signal(stop_signal, SIG_DFL);
            raise(stop_signal);
        }
    };
    link_handle link = nullptr;
    if (link_open(&link, tty) != 0) {
        die_if_stopped(); // stopped while it waited for the device lock
        return 1;
    }
    link_set_timeout(TIME_LIMIT_MS);
    link_set_status_check(1);
    constexpr int ID = PROGRAMS * WORKERS;
    worker one(link, ID, seed);
    const std::string saved = read_file(state);
    one.restore(saved);
    tally counts;
    long done = 0;
    for (; done < operations && stop_signal == 0; ++done) {
        (void)one.step_once(counts);
        const std::string next = std::string(state) + ".next";
        write_file(next, one.saved());
        rename(next.c_str(), state);
    }
    link_close(link);
    if (counts.wrong != 0) {
        return 3;
    }
    die_if_stopped();
    return 0;
}

// Starts the stopped program again and again until `done`, each life ended
// by SIGTERM after a random moment; false when one ended otherwise.
bool stop_and_start(const char* self, const std::string& tty, unsigned seed,
                    const std::string& state, const std::atomic<bool>& done, long& lives) {
    std::mt19937 generator(seed);
    std::uniform_int_distribution<int> moment(5, 400);
    bool good = true;
    while (!done) {
        std::vector<std::string> argv = tool_argv(self);
        argv.insert(argv.end(), {"stopped", tty, "1000000", std::to_string(seed + lives), state});
        const pid_t pid = spawn_process(argv, {-1, -1, STDERR_FILENO});
        std::this_thread::sleep_for(std::chrono::milliseconds(moment(generator)));
        kill(pid, SIGTERM);
        int status = 0;
        waitpid(pid, &status, 0);
        ++lives;
        if (!WIFSIGNALED(status) || WTERMSIG(status) != SIGTERM) {
            fprintf(stderr, "soak: the stopped program ended with status 0x%x\n", status);
            good = false;
        }
    }
    return good;
}

int run(const char* self, long operations, unsigned seed) {
    const auto started = std::chrono::steady_clock::now();
    scratch_dir dir;
    const std::string violations = dir.file("violations.log");
    std::vector<std::string> sim_argv = tool_argv(BOARDSIM_BIN);
    sim_argv.insert(sim_argv.end(), {"--random-faults", std::to_string(seed), "--fault-rate", "5",
                                     "--max-delay", "40", "--violations", violations});
    std::array<int, 2> sim_out{};
    if (pipe(sim_out.data()) != 0) {
        return 1;
    }
    const pid_t sim = spawn_process(sim_argv, {-1, sim_out[1], STDERR_FILENO});
    close(sim_out[1]);
    const std::string tty = read_line(sim_out[0], std::chrono::seconds(10));
    if (tty.empty()) {
        fprintf(stderr, "soak: boardsim did not start\n");
        return 1;
    }
    const long per_worker = (operations + PROGRAMS * WORKERS - 1) / (PROGRAMS * WORKERS);
    // Far more than the run needs: a client still going then is hung.
    const auto limit = std::chrono::milliseconds(60000 + per_worker * PROGRAMS * WORKERS * 20);
    std::vector<process_result> results(PROGRAMS);
    std::vector<std::thread> clients;
    for (int p = 0; p < PROGRAMS; ++p) {
        clients.emplace_back([&, p] {
            std::vector<std::string> argv = tool_argv(self);
            argv.insert(argv.end(), {"client", tty, std::to_string(p), std::to_string(per_worker),
                                     std::to_string(seed)});
            results[static_cast<std::size_t>(p)] = run_process(argv, limit);
        });
    }
    std::atomic<bool> clients_done{false};
    long lives = 0;
    bool stopped_good = true;
    std::thread stopper([&] {
        stopped_good =
            stop_and_start(self, tty, seed, dir.file("stopped.state"), clients_done, lives);
    });
    for (auto& c : clients) {
        c.join();
    }
    clients_done = true;
    stopper.join();
    const int sim_status = stop_process(sim);
    close(sim_out[0]);

    tally sum;
    bool whole = sim_status == 0 && stopped_good;
    for (const auto& r : results) {
        tally one;
        whole =
            whole && !r.timed_out && r.exit_status == 0 &&
            sscanf(r.out.c_str(), "%ld %ld %ld", &one.operations, &one.failures, &one.wrong) == 3;
        sum.operations += one.operations;
        sum.failures += one.failures;
        sum.wrong += one.wrong;
        fputs(r.err.c_str(), stderr);
    }
    const std::string errors = read_file(violations);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    printf("soak: %ld operations, %ld failures reported, %ld wrong results, %ld programs stopped, "
           "%.1f s\n",
           sum.operations, sum.failures, sum.wrong, lives, seconds);
    if (!errors.empty()) {
        printf("soak: burst sequence errors at the board:\n%s", errors.c_str());
    }
    if (!whole) {
        printf("soak: a client or the board did not end as it should\n");
    }
    return whole && sum.wrong == 0 && errors.empty() ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "run" && argc == 4) {
        return run(argv[0], std::atol(argv[2]), static_cast<unsigned>(std::atol(argv[3])));
    }
    if (mode == "client" && argc == 6) {
        return client(argv[2], std::atoi(argv[3]), std::atol(argv[4]),
                      static_cast<unsigned>(std::atol(argv[5])));
    }
    if (mode == "stopped" && argc == 6) {
        return stopped_client(argv[2], std::atol(argv[3]),
                              static_cast<unsigned>(std::atol(argv[4])), argv[5]);
    }
    fprintf(stderr, "usage: soak run OPERATIONS SEED | soak client TTY INDEX OPERATIONS SEED | "
                    "soak stopped TTY OPERATIONS SEED STATE\n");
    return 2;
}
