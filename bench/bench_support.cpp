#include "bench_support.hpp"

#include <array>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

bool write_all(int fd, const uint8_t* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = write(fd, data, size);
        if (n <= 0) {
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool read_exactly(int fd, uint8_t* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = read(fd, data, size);
        if (n <= 0) {
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace

sim_child start_sim(const char* binary) {
    std::array<int, 2> out{};
    if (pipe(out.data()) != 0) {
        return {};
    }
    sim_child child;
    child.pid = fork();
    if (child.pid == 0) {
        dup2(out[1], STDOUT_FILENO);
        close(out[0]);
        execl(binary, binary, static_cast<char*>(nullptr));
        _exit(127);
    }
    close(out[1]);
    char c = 0;
    while (read(out[0], &c, 1) == 1 && c != '\n') {
        child.tty.push_back(c);
    }
    close(out[0]);
    return child;
}

void stop_child(pid_t pid) {
    if (pid > 0) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
}

peer_child start_peer(const std::vector<peer_step>& steps) {
    peer_child peer;
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        return peer;
    }
    peer.tty = ptsname(master);
    // Held open so the master reads normally until the benchmark is done.
    const int slave = open(peer.tty.c_str(), O_RDWR | O_NOCTTY);
    peer.pid = fork();
    if (peer.pid == 0) {
        std::vector<uint8_t> got;
        for (;;) {
            for (const auto& step : steps) {
                got.resize(step.expect);
                if (!read_exactly(master, got.data(), got.size()) ||
                    !write_all(master, step.reply.data(), step.reply.size())) {
                    _exit(0);
                }
            }
        }
    }
    close(master);
    close(slave);
    return peer;
}

bool ping_pong(int fd, const std::vector<uint8_t>& data, std::size_t count) {
    std::array<uint8_t, 4096> buffer{};
    if (!write_all(fd, data.data(), data.size())) {
        return false;
    }
    while (count > 0) {
        const ssize_t n = read(fd, buffer.data(), std::min(count, buffer.size()));
        if (n <= 0) {
            return false;
        }
        count -= static_cast<std::size_t>(n);
    }
    return true;
}

long run_measured(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const auto& arg : argv) {
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        const int null_fd = open("/dev/null", O_WRONLY);
        dup2(null_fd, STDOUT_FILENO);
        dup2(null_fd, STDERR_FILENO);
        execv(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid) {
        return -1;
    }
    return usage.ru_maxrss;
}
