// SPDX-License-Identifier: MIT
// Programs started with a standard stream closed (cron, daemons): nothing
// but protocol bytes ever reaches the board's line, and the run ends with
// the documented status.
#include "board_fixture.hpp"
#include <boardlink/link.hpp>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

class closed_streams : public board_test {};

TEST_F(closed_streams, NothingButFramesReachTheLine) {
    struct run_case {
        const char* name;
        const char* binary;
        std::vector<std::string> args;
        std::vector<std::string> frames;
        int lost_output_status; // with standard output closed
    };
    const std::vector<run_case> runs = {
        {"boardset read", BOARDSET_BIN, {}, {"31 00 00 00"}, 255},
        {"boardset -w",
         BOARDSET_BIN,
         {"-w", "1,0,1"},
         {"31 00 00 00", "30 00 03 00 01 00 01"},
         255},
        {"boardreg get", BOARDREG_BIN, {"get", "0x10"}, {"72 00 01 10 00"}, 1},
        {"boardreg --trace get", BOARDREG_BIN, {"--trace", "get", "0x10"}, {"72 00 01 10 00"}, 1},
    };
    const std::vector<std::pair<const char*, int>> closed = {{"<&-", 0}, {">&-", 1}, {"2>&-", 2}};
    for (const auto& [redirection, fd] : closed) {
        for (const auto& r : runs) {
            const std::string what = std::string(r.name) + " " + redirection;
            start_sim({"--settings", "1,1,1,1"});
            std::vector<std::string> argv = {"sh", "-c", std::string("exec \"$@\" ") + redirection,
                                             "sh"};
            const auto tool = tool_argv(r.binary);
            argv.insert(argv.end(), tool.begin(), tool.end());
            argv.insert(argv.end(), {"-d", sim->tty()});
            argv.insert(argv.end(), r.args.begin(), r.args.end());
            const auto run = run_process(argv);
            EXPECT_EQ(run.exit_status, fd == 1 ? r.lost_output_status : 0) << what << run.err;
            if (fd == 1) {
                const std::string lost =
                    "ERROR: cannot write standard output: Bad file descriptor\n";
                ASSERT_GE(run.err.size(), lost.size()) << what;
                EXPECT_EQ(run.err.substr(run.err.size() - lost.size()), lost) << what;
            }
            EXPECT_EQ(sim->frames(), r.frames) << what;
            const auto next = on_board(BOARDSET_BIN, {});
            EXPECT_EQ(next.exit_status, 0) << what << ": the next run";
            EXPECT_EQ(next.out.rfind("datavalid: 1\n", 0), 0U) << what << ": " << next.out;
        }
    }
}

TEST_F(closed_streams, TheLibraryNeverOpensTheDeviceOnAStandardStreamsNumber) {
    start_sim({});
    const int saved = dup(STDIN_FILENO);
    ASSERT_GE(saved, 0);
    close(STDIN_FILENO);
    link_set_quiet(1);
    link_handle link = nullptr;
    const int opened = link_open(&link, sim->tty().c_str());
    const int device = opened == 0 ? link->fd : -1;
    if (opened == 0 && device <= STDERR_FILENO) {
        link_close(link); // the device took standard input's number: give it back
    }
    dup2(saved, STDIN_FILENO);
    close(saved);
    ASSERT_EQ(opened, 0);
    ASSERT_GT(device, STDERR_FILENO);
    uint8_t value = 1;
    EXPECT_EQ(link_read_register(link, 3, &value), 0);
    EXPECT_EQ(link_close(link), 0);
    link_set_quiet(0);
}

// What a process started with all three standard streams closed finds after
// link_open, as one bit each (0: all well): run in a child of its own, since
// the wake-up pipe is made once per process.
enum descriptor_fault {
    OPEN_FAILED = 1,
    ON_A_STANDARD_NUMBER = 2,  // the device or the wake-up pipe took 0, 1 or 2
    INHERITED_BY_PROGRAMS = 4, // a descriptor without close-on-exec
    WAKE_PIPE_BLOCKS = 8,      // a pipe end without O_NONBLOCK
    ABANDON_DOES_NOT_WAKE = 16,
    RESUME_DOES_NOT_CLEAR = 32,
};

// The descriptors open now.
std::vector<int> open_descriptors() {
    std::vector<int> found;
    DIR* open_fds = opendir("/proc/self/fd");
    while (const dirent* entry = open_fds != nullptr ? readdir(open_fds) : nullptr) {
        if (entry->d_name[0] != '.' && atoi(entry->d_name) != dirfd(open_fds)) {
            found.push_back(atoi(entry->d_name));
        }
    }
    if (open_fds != nullptr) {
        closedir(open_fds);
    }
    return found;
}

int descriptors_after_open(const std::string& tty) {
    alarm(10); // a wait that nothing ends kills the child, not the suite
    for (int fd = 0; fd <= STDERR_FILENO; ++fd) {
        close(fd);
    }
    const std::vector<int> before = open_descriptors();
    link_set_quiet(1);
    link_set_timeout(0);
    link_handle link = nullptr;
    if (link_open(&link, tty.c_str()) != 0) {
        return OPEN_FAILED;
    }
    int faults = 0;
    for (int fd = 0; fd <= STDERR_FILENO; ++fd) {
        faults |= fcntl(fd, F_GETFD) != -1 ? ON_A_STANDARD_NUMBER : 0;
    }
    // The link's own: the device and the two ends of the wake-up pipe.
    for (const int fd : open_descriptors()) {
        struct stat info {};
        if (std::find(before.begin(), before.end(), fd) != before.end() || fstat(fd, &info) != 0) {
            continue;
        }
        faults |= (fcntl(fd, F_GETFD) & FD_CLOEXEC) == 0 ? INHERITED_BY_PROGRAMS : 0;
        faults |=
            S_ISFIFO(info.st_mode) && (fcntl(fd, F_GETFL) & O_NONBLOCK) == 0 ? WAKE_PIPE_BLOCKS : 0;
    }
    // The silent board's wait ends when another thread abandons it...
    std::thread abandoner([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        link_abandon();
    });
    uint8_t value = 0;
    const bool ended =
        link_read_register(link, 1, &value) == -1 && link_last_failure() == LINK_FAILURE_ABANDONED;
    abandoner.join();
    faults |= ended ? 0 : ABANDON_DOES_NOT_WAKE;
    // ...and after link_resume the next exchange runs to its answer.
    link_resume();
    link_set_timeout(300);
    const bool runs =
        link_read_register(link, 1, &value) == -1 && link_last_failure() == LINK_FAILURE_TIMEOUT;
    faults |= runs ? 0 : RESUME_DOES_NOT_CLEAR;
    link_close(link);
    return faults;
}

TEST_F(closed_streams, WithNoStandardStreamsTheLinksDescriptorsStayItsOwn) {
    start_sim({"--silent"});
    const pid_t child = fork();
    if (child == 0) {
        _exit(descriptors_after_open(sim->tty()));
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "descriptor_fault bits";
}

} // namespace
