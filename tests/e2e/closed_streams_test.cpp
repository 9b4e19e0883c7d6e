// SPDX-License-Identifier: MIT
// Programs started with a standard stream closed (cron, daemons): nothing
// but protocol bytes ever reaches the board's line, and the run ends with
// the documented status.
#include "board_fixture.hpp"
#include <boardlink/link.hpp>

#include "frame.hpp"
#include "handle.hpp"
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

using namespace boardlink;

namespace {

// Runs the board tools, the library and a probe program with low descriptors closed, where a newly
// opened device or a stray message could land on the wrong number. The simulator is the witness:
// its frames() gives the commands it received as hex text, so exact equality also catches
// diagnostics sent down the line. The tools are closed off through a shell, while the library test
// closes standard input in the test process itself and has to put it back before it asserts.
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
            // The second "sh" fills $0, so "$@" begins at the tool. exec replaces the shell, so
            // the tool inherits the closed descriptor and its own exit status comes back.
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
                // Checked first because the subtraction below would wrap on a shorter text. Only
                // the tail is compared, so earlier output is allowed.
                ASSERT_GE(run.err.size(), lost.size()) << what;
                EXPECT_EQ(run.err.substr(run.err.size() - lost.size()), lost) << what;
            }
            EXPECT_EQ(sim->frames(), r.frames) << what;
            // A second run on the same simulator, with its streams open, shows that the first one
            // left the line usable.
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
    // With 0 closed, a plain open would return 0, the lowest free number.
    const int opened = link_open(&link, sim->tty().c_str());
    const int device = opened == 0 ? link->fd : -1;
    // This close must come before dup2, which would otherwise replace the link's descriptor
    // without a word.
    if (opened == 0 && device <= STDERR_FILENO) {
        link_close(link); // the device took standard input's number: give it back
    }
    dup2(saved, STDIN_FILENO);
    close(saved);
    // Asserted after the restore, since a failed ASSERT returns at once and would leave later
    // tests without standard input.
    ASSERT_EQ(opened, 0);
    ASSERT_GT(device, STDERR_FILENO);
    uint8_t value = 1;
    EXPECT_EQ(link_read_register(link, 3, &value), 0);
    EXPECT_EQ(link_close(link), 0);
    link_set_quiet(0);
}

TEST_F(closed_streams, WithNoStandardStreamsTheLinksDescriptorsStayItsOwn) {
    start_sim({"--silent"});
    // All three closed, or standard error alone (the first free number is
    // 2), in a process of its own: the wake-up pipe is made once per process.
    for (const char* first_closed : {"0", "2"}) {
        std::vector<std::string> argv = tool_argv(DESCRIPTOR_PROBE_BIN);
        argv.insert(argv.end(), {sim->tty(), first_closed});
        const auto run = run_process(argv);
        EXPECT_EQ(run.exit_status, 0) << "descriptor_probe's fault bits, from " << first_closed;
    }
}

} // namespace
