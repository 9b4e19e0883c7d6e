// SPDX-License-Identifier: MIT
// Runs the real binaries for end-to-end tests, always within a time bound.
#pragma once

#include <chrono>
#include <csignal>
#include <ctime>
#include <string>
#include <sys/types.h>
#include <vector>

struct process_result {
    int exit_status = -1; // the status the shell sees; -1 when killed
    bool timed_out = false;
    std::string out;
    std::string err;
};

// The command line that starts one of the project's binaries: the binary
// itself, or the emulator of a cross build and the binary.
std::vector<std::string> tool_argv(const std::string& binary);

// Runs `argv` to its end, or kills it after `limit`, collecting its output.
process_result run_process(const std::vector<std::string>& argv,
                           std::chrono::milliseconds limit = std::chrono::seconds(10));

// A scratch directory, removed with everything in it.
class scratch_dir {
  public:
    scratch_dir();
    ~scratch_dir();
    scratch_dir(const scratch_dir&) = delete;
    scratch_dir& operator=(const scratch_dir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

// The board emulator in the background, for as long as the object lives.
class sim_process {
  public:
    // Starts boardsim with `args`, logging received frames into `log_path`,
    // and waits for the terminal path it prints.
    sim_process(const std::vector<std::string>& args, const std::string& log_path);
    ~sim_process();
    sim_process(const sim_process&) = delete;
    sim_process& operator=(const sim_process&) = delete;

    bool started() const { return !tty_.empty(); }
    const std::string& tty() const { return tty_; }
    pid_t pid() const { return pid_; }
    // Stops the emulator (`signal`, then SIGKILL after 5 s) and returns its
    // exit status.
    int stop(int signal = SIGTERM);
    // The frames the emulator has received so far, one hex line each.
    std::vector<std::string> frames() const;

  private:
    pid_t pid_ = -1;
    int out_fd_ = -1;
    std::string tty_;
    std::string log_path_;
};

// How a program run in the background ended.
struct process_end {
    int exit_status = -1; // when it exited
    int signal = 0;       // when a signal ended it
    bool timed_out = false;
    std::chrono::milliseconds took{0}; // from the start, or from the last signal sent
};

// A program in the background, its standard output and error in files, so
// that a test can signal it mid-run. Killed when the object goes.
class background_run {
  public:
    background_run(const std::vector<std::string>& argv, const std::string& out_path,
                   const std::string& err_path);
    ~background_run();
    background_run(const background_run&) = delete;
    background_run& operator=(const background_run&) = delete;
    pid_t pid() const { return pid_; }
    void send(int signal);
    // Waits for its end, SIGKILL after `limit`.
    process_end wait(std::chrono::milliseconds limit = std::chrono::seconds(10));
    // The same, sending `soft` once when it still runs `soft_after` from
    // its start (a program that waits without limit, as specified).
    process_end wait(std::chrono::milliseconds limit, int soft,
                     std::chrono::milliseconds soft_after);

  private:
    pid_t pid_ = -1;
    std::chrono::steady_clock::time_point since_;
};

// Waits until `ready` holds, at most `limit`; whether it did.
template <typename Condition>
bool eventually(Condition ready, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!ready()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        struct timespec pause {
            0, 2000000
        };
        nanosleep(&pause, nullptr);
    }
    return true;
}

// A uid with no account, from `from` up, so that nothing of the system's is
// its: the other users of the tests that run as root.
uid_t unused_uid(uid_t from);

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& content);
