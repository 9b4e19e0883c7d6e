// SPDX-License-Identifier: MIT
#include "process.hpp"

#include "child_process.hpp"

#include <array>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <pwd.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

#ifndef BOARDSIM_BIN
#error "BOARDSIM_BIN must name the emulator binary"
#endif
#ifndef BOARDSET_TOOL_LAUNCHER
#define BOARDSET_TOOL_LAUNCHER ""
#endif

namespace {

using clock_type = std::chrono::steady_clock;

} // namespace

// Splits the launcher at each '|' and drops empty words, then puts the binary last: a launcher of
// "a||b" gives a, b, binary. A launcher argument may therefore contain spaces but no '|'.
std::vector<std::string> tool_argv(const std::string& binary) {
    std::vector<std::string> argv;
    std::istringstream launcher(BOARDSET_TOOL_LAUNCHER);
    for (std::string word; std::getline(launcher, word, '|');) {
        if (!word.empty()) {
            argv.push_back(word);
        }
    }
    argv.push_back(binary);
    return argv;
}

// Reads both pipes in one poll loop, since a child blocked on a full error pipe would never finish
// its output if they were read in turn. Output collected before a timeout stays in the result.
process_result run_process(const std::vector<std::string>& argv, std::chrono::milliseconds limit) {
    process_result result;
    std::array<int, 2> out_pipe{};
    std::array<int, 2> err_pipe{};
    if (pipe2(out_pipe.data(), O_CLOEXEC) != 0 || pipe2(err_pipe.data(), O_CLOEXEC) != 0) {
        return result;
    }
    const auto deadline = clock_type::now() + limit;
    const pid_t pid = spawn_process(argv, {-1, out_pipe[1], err_pipe[1]});
    // The parent must drop its write ends, or the reads below would never see end of file after
    // the child exits.
    close(out_pipe[1]);
    close(err_pipe[1]);
    std::array<pollfd, 2> fds{{{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}}};
    std::array<std::string*, 2> sinks{&result.out, &result.err};
    int open_count = 2;
    while (open_count > 0) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock_type::now());
        // The cast truncates, so 0.4 ms left already counts as timed out, while 1.5 ms left polls
        // for 1 ms.
        if (left.count() <= 0) {
            result.timed_out = true;
            kill(pid, SIGKILL);
            break;
        }
        if (poll(fds.data(), fds.size(), static_cast<int>(left.count())) <= 0) {
            continue;
        }
        // A hang-up also sets `revents`, so the final read that returns 0 happens even without
        // POLLIN.
        for (std::size_t i = 0; i < fds.size(); ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) {
                continue;
            }
            std::array<char, 4096> chunk{};
            const ssize_t got = read(fds[i].fd, chunk.data(), chunk.size());
            if (got > 0) {
                sinks[i]->append(chunk.data(), static_cast<std::size_t>(got));
            } else {
                close(fds[i].fd);
                // poll skips negative descriptors, so the other pipe can go on alone; the clean-up
                // after the loop skips this one too.
                fds[i].fd = -1;
                --open_count;
            }
        }
    }
    for (const auto& entry : fds) {
        if (entry.fd >= 0) {
            close(entry.fd);
        }
    }
    // Both pipes can reach end of file while the child still runs, so it gets up to 5 s more to
    // exit before SIGKILL.
    result.exit_status = wait_process(pid, std::chrono::seconds(5));
    return result;
}

scratch_dir::scratch_dir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "boardset-test-XXXXXX");
    // mkdtemp replaces the X's in place, hence the writable buffer; `path_` stays empty when it
    // fails.
    if (mkdtemp(pattern.data()) != nullptr) {
        path_ = pattern;
    }
}

scratch_dir::~scratch_dir() {
    // The error_code overload reports a failed removal without throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

sim_process::sim_process(const std::vector<std::string>& args, const std::string& log_path)
    : log_path_(log_path) {
    std::vector<std::string> argv = tool_argv(BOARDSIM_BIN);
    argv.insert(argv.end(), {"--log", log_path});
    argv.insert(argv.end(), args.begin(), args.end());
    std::array<int, 2> out_pipe{};
    if (pipe2(out_pipe.data(), O_CLOEXEC) != 0) {
        return;
    }
    pid_ = spawn_process(argv, {-1, out_pipe[1], STDERR_FILENO});
    close(out_pipe[1]);
    // Kept open after the first line is read: with no reader left, a later write by the emulator
    // to its output would raise SIGPIPE.
    out_fd_ = out_pipe[0];
    // The first line is the terminal's path.
    tty_ = read_line(out_fd_, std::chrono::seconds(5));
}

sim_process::~sim_process() {
    stop();
}

int sim_process::stop(int signal) {
    if (pid_ < 0) {
        return -1;
    }
    const int status = stop_process(pid_, std::chrono::seconds(5), signal);
    // Makes a second stop, or the destructor after an explicit one, return at once instead of
    // signalling a pid that may have been reused.
    pid_ = -1;
    if (out_fd_ >= 0) {
        close(out_fd_);
        out_fd_ = -1;
    }
    return status;
}

// Reads the whole log again on each call, so a later call also sees frames logged in between.
std::vector<std::string> sim_process::frames() const {
    std::vector<std::string> lines;
    std::istringstream log(read_file(log_path_));
    for (std::string line; std::getline(log, line);) {
        lines.push_back(line);
    }
    return lines;
}

// With 1000 and 1001 taken, a start at 1000 gives 1002.
uid_t unused_uid(uid_t from) {
    while (getpwuid(from) != nullptr) {
        ++from;
    }
    return from;
}

// A file that cannot be opened reads as an empty string.
std::string read_file(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream content;
    content << file.rdbuf();
    return content.str();
}

void write_file(const std::string& path, const std::string& content) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << content;
}

background_run::background_run(const std::vector<std::string>& argv, const std::string& out_path,
                               const std::string& err_path)
    : since_(clock_type::now()) {
    const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    // When either file fails to open, nothing starts and `pid_` stays -1, so wait returns a
    // default process_end at once.
    if (out >= 0 && err >= 0) {
        pid_ = spawn_process(argv, {-1, out, err});
    }
    for (const int fd : {out, err}) {
        if (fd >= 0) {
            close(fd);
        }
    }
}

background_run::~background_run() {
    if (pid_ > 0) {
        // The wait after SIGKILL reaps the child, which would otherwise remain a zombie.
        kill(pid_, SIGKILL);
        (void)wait(std::chrono::seconds(5));
    }
}

void background_run::send(int signal) {
    // Restarts the clock for both `took` and the `soft_after` of a later wait.
    since_ = clock_type::now();
    if (pid_ > 0) {
        kill(pid_, signal);
    }
}

process_end background_run::wait(std::chrono::milliseconds limit) {
    // A `soft` of 0 means no soft signal, so the third argument has no effect here.
    return wait(limit, 0, limit);
}

process_end background_run::wait(std::chrono::milliseconds limit, int soft,
                                 std::chrono::milliseconds soft_after) {
    // The soft signal counts from `since_`, the deadline from this call. If the program started 3
    // s ago, a `soft_after` of 5 s and a `limit` of 10 s send `soft` about 2 s into the wait and
    // SIGKILL about 10 s into it.
    const auto soft_at = since_ + soft_after;
    bool soft_sent = soft == 0;
    process_end end;
    if (pid_ <= 0) {
        return end;
    }
    const auto deadline = clock_type::now() + limit;
    int status = 0;
    for (;;) {
        const pid_t done = waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            break;
        }
        if (done < 0) {
            pid_ = -1;
            return end;
        }
        if (!soft_sent && clock_type::now() > soft_at) {
            kill(pid_, soft);
            soft_sent = true;
        }
        // `timed_out` also ensures that SIGKILL is sent once; the loop then runs on until waitpid
        // reaps the child.
        if (clock_type::now() > deadline && !end.timed_out) {
            end.timed_out = true;
            kill(pid_, SIGKILL);
        }
        const timespec pause{0, 1000000};
        nanosleep(&pause, nullptr);
    }
    end.took = std::chrono::duration_cast<std::chrono::milliseconds>(clock_type::now() - since_);
    // The pid is reaped and may be reused, so send and the destructor must no longer signal it.
    pid_ = -1;
    if (WIFEXITED(status)) {
        end.exit_status = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        end.signal = WTERMSIG(status);
    }
    return end;
}
