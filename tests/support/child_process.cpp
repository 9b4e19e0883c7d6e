// SPDX-License-Identifier: MIT
#include "child_process.hpp"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using clock_type = std::chrono::steady_clock;

// Runs in the child, between fork and execvp. The copy dup2 makes has no close-on-exec flag, so a
// pipe end opened with O_CLOEXEC still reaches the program under its standard number.
void redirect(int from, int to, int null_flags) {
    const int source = from >= 0 ? from : open("/dev/null", null_flags);
    if (source >= 0 && source != to) {
        dup2(source, to);
    }
}

} // namespace

pid_t spawn_process(const std::vector<std::string>& argv, const child_streams& streams) {
    if (argv.empty()) {
        return -1;
    }
    std::vector<char*> args;
    // The pointers borrow from `argv`; the extra slot holds the null that execvp needs as its end
    // mark.
    args.reserve(argv.size() + 1);
    for (const auto& arg : argv) {
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        redirect(streams.in, STDIN_FILENO, O_RDONLY);
        redirect(streams.out, STDOUT_FILENO, O_WRONLY);
        redirect(streams.err, STDERR_FILENO, O_WRONLY);
        execvp(args[0], args.data());
        // Reached only when execvp fails. _exit skips the exit handlers and stdio buffers copied
        // from the parent, which exit would run and flush a second time.
        _exit(127);
    }
    return pid;
}

int wait_process(pid_t pid, std::chrono::milliseconds limit, bool* killed, rusage* usage) {
    int status = 0;
    bool sent_kill = false;
    // Needs its own branch, because adding max() to the current time would overflow the deadline.
    if (limit == std::chrono::milliseconds::max()) {
        while (wait4(pid, &status, 0, usage) < 0) {
            if (errno != EINTR) {
                return -1;
            }
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    const auto deadline = clock_type::now() + limit;
    for (;;) {
        const pid_t done = wait4(pid, &status, WNOHANG, usage);
        if (done == pid) {
            break;
        }
        if (done < 0 && errno != EINTR) {
            return -1;
        }
        // The loop goes on after the kill, so that wait4 still reaps the child.
        if (clock_type::now() > deadline && !sent_kill) {
            kill(pid, SIGKILL);
            sent_kill = true;
        }
        usleep(1000);
    }
    if (killed != nullptr) {
        *killed = sent_kill;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int stop_process(pid_t pid, std::chrono::milliseconds limit, int signal) {
    // kill would take 0 as the caller's process group and -1 as every process it may signal.
    if (pid <= 0) {
        return -1;
    }
    kill(pid, signal);
    return wait_process(pid, limit);
}

std::string read_line(int fd, std::chrono::milliseconds limit) {
    const auto deadline = clock_type::now() + limit;
    std::string line;
    while (clock_type::now() < deadline) {
        pollfd entry{fd, POLLIN, 0};
        if (poll(&entry, 1, 50) <= 0) {
            continue;
        }
        char c = 0;
        // One byte at a time, so that whatever follows the newline stays in `fd` for later
        // readers.
        if (read(fd, &c, 1) != 1) {
            break;
        }
        if (c == '\n') {
            return line;
        }
        line.push_back(c);
    }
    return {};
}
