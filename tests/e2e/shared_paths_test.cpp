// SPDX-License-Identifier: MIT
// The tools run as root next to other users: every name they open is
// resolved once, under the rules for shared directories, and what another
// user puts in the way never redirects root's writes. Run as root, with
// uids of the test's own that have no account (nothing in /etc changes), in
// scratch directories: a sticky 1777 one, a root-owned one and a 0777 one.
// The races are played deterministically: the name is swapped while the
// board holds its answer back.
#include "board_fixture.hpp"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <pwd.h>
#include <string>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;

const uid_t OTHER = unused_uid(52101);      // the user who sets the traps
const uid_t CALLER = unused_uid(OTHER + 1); // an unprivileged caller of the tools

const std::string KEEP = "keep";

class shared_paths : public board_test {
  protected:
    std::string sticky, rootdir, open_dir, victim;

    void SetUp() override {
        if (geteuid() != 0) {
            GTEST_SKIP() << "needs root: the tools' callers on gateways are root";
        }
        ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
        sticky = make_dir("sticky", 01777);
        rootdir = make_dir("rootdir", 0755);
        open_dir = make_dir("open", 0777);
        victim = rootdir + "/victim";
        write_file(victim, KEEP);
        ASSERT_EQ(chmod(victim.c_str(), 04755), 0);
    }

    std::string make_dir(const std::string& name, mode_t mode) const {
        const std::string path = dir.file(name);
        EXPECT_EQ(mkdir(path.c_str(), 0700), 0);
        EXPECT_EQ(chmod(path.c_str(), mode), 0);
        return path;
    }

    // What the other user would make: owned by them.
    static void theirs(const std::string& path) {
        ASSERT_EQ(lchown(path.c_str(), OTHER, OTHER), 0) << path;
    }
    static void their_link(const std::string& target, const std::string& path) {
        ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0) << path;
        theirs(path);
    }
    static void their_file(const std::string& path, mode_t mode) {
        write_file(path, KEEP);
        ASSERT_EQ(chmod(path.c_str(), mode), 0);
        theirs(path);
    }

    std::vector<std::string> boardreg(std::vector<std::string> args) const {
        std::vector<std::string> argv = tool_argv(BOARDREG_BIN);
        args.insert(args.begin(), {"-d", sim->tty()});
        argv.insert(argv.end(), args.begin(), args.end());
        return argv;
    }

    // `argv` run by `uid` with no supplementary groups. The tool runs from a
    // copy in the scratch folder: the build tree may sit where that uid
    // cannot enter (a clone under /root or in a 0700 mktemp -d folder), and
    // an emulator such as qemu-user, started as that uid, opens it by name.
    process_result run_as(uid_t uid, std::vector<std::string> argv) const {
        for (std::string& arg : argv) {
            if (arg == BOARDREG_BIN || arg == BOARDSET_BIN) {
                const std::string copy = dir.file(arg == BOARDREG_BIN ? "boardreg" : "boardset");
                std::filesystem::copy_file(arg, copy,
                                           std::filesystem::copy_options::overwrite_existing);
                EXPECT_EQ(chmod(copy.c_str(), 0755), 0);
                arg = copy;
            }
        }
        std::vector<std::string> all = {"setpriv", "--reuid=" + std::to_string(uid),
                                        "--regid=" + std::to_string(uid), "--clear-groups"};
        all.insert(all.end(), argv.begin(), argv.end());
        return run_process(all);
    }

    static struct stat info_of(const std::string& path) {
        struct stat info {};
        EXPECT_EQ(lstat(path.c_str(), &info), 0) << path;
        return info;
    }

    void expect_victim_untouched() const {
        EXPECT_EQ(read_file(victim), KEEP);
        EXPECT_EQ(info_of(victim).st_mode & 07777, 04755U);
        EXPECT_EQ(info_of(victim).st_uid, 0U);
    }
};

// 1, 2: the name is checked (a file, a hard-linked file, a fifo), then
// swapped for a link to root's setuid file while the board takes its time.
TEST_F(shared_paths, ANameSwappedForALinkDuringTheDumpIsNeverFollowed) {
    struct swap_case {
        const char* name;
        void (*make)(const std::string& path);
    };
    const std::vector<swap_case> cases = {
        {"their regular file", [](const std::string& path) { their_file(path, 0666); }},
        {"their hard-linked file",
         [](const std::string& path) {
             their_file(path, 0666);
             ASSERT_EQ(link(path.c_str(), (path + ".other").c_str()), 0);
         }},
        {"their fifo",
         [](const std::string& path) {
             ASSERT_EQ(mkfifo(path.c_str(), 0666), 0);
             theirs(path);
         }},
    };
    for (const auto& c : cases) {
        // A symlink to root's file, or (where hard links are not protected)
        // a hard link to it.
        for (const bool hard : {false, true}) {
            const std::string name = open_dir + "/out.bin";
            std::remove(name.c_str());
            std::remove((name + ".other").c_str());
            c.make(name);
            start_sim({"--delay", "300"});
            background_run run(boardreg({"-t", "2000", "dump", "-o", name, "0", "20"}),
                               dir.file("run.out"), dir.file("run.err"));
            ASSERT_TRUE(eventually([&] { return sim->frames().size() == 1; })) << c.name;
            const std::string swap = open_dir + "/swap";
            if (hard) {
                ASSERT_EQ(link(victim.c_str(), swap.c_str()), 0);
            } else {
                their_link(victim, swap);
            }
            ASSERT_EQ(rename(swap.c_str(), name.c_str()), 0);
            const process_end end = run.wait();
            EXPECT_EQ(end.exit_status, 1) << c.name << hard;
            EXPECT_EQ(read_file(dir.file("run.err")),
                      "ERROR: cannot write '" + name +
                          "': it changed while the dump was being written\nNote : USB port "
                          "closed \n")
                << c.name << hard;
            expect_victim_untouched();
            EXPECT_EQ(info_of(name).st_ino, info_of(hard ? victim : name).st_ino);
        }
    }
}

// 1: a user's loop that toggles a name between a hard link and a symlink to
// root's file, against a run of dumps with no delay at all.
TEST_F(shared_paths, ATogglingNameNeverGetsRootsFileClobbered) {
    start_sim({});
    const std::string name = sticky + "/out.bin";
    const std::string bait = sticky + "/bait";
    their_file(bait, 0666);
    std::atomic<bool> going{true};
    std::thread toggler([&] {
        const std::string as_link = sticky + "/as-link";
        const std::string as_file = sticky + "/as-file";
        for (unsigned i = 0; going; ++i) {
            const std::string& next = i % 2 == 0 ? as_link : as_file;
            const int made = i % 2 == 0 ? symlink(victim.c_str(), next.c_str())
                                        : link(bait.c_str(), next.c_str());
            if (made != 0 || lchown(next.c_str(), OTHER, OTHER) != 0) {
                continue; // the last swap's name is still there: try the next
            }
            (void)rename(next.c_str(), name.c_str());
        }
    });
    for (int i = 0; i < 20; ++i) {
        (void)run_process(boardreg({"dump", "-o", name, "0", "20"}));
    }
    going = false;
    toggler.join();
    expect_victim_untouched();
}

// 3, 10, 11: another user's link in a sticky directory is not followed, as
// the last component or on the way, by any file the tools open.
TEST_F(shared_paths, AnotherUsersLinkInASharedDirectoryIsFollowedByNoTool) {
    start_sim({});
    their_link(rootdir, sticky + "/t2");
    their_link(sim->tty(), sticky + "/board");
    write_file(rootdir + "/file", KEEP);
    const std::string refused = "a symlink that another user owns in a shared directory is not "
                                "followed";
    struct tool_case {
        const char* name;
        std::vector<std::string> argv;
        std::string untouched; // a file of root's that must keep its bytes
    };
    std::vector<std::string> sim_argv = tool_argv(BOARDSIM_BIN);
    const auto sim_with = [&](std::vector<std::string> args) {
        std::vector<std::string> argv = sim_argv;
        argv.insert(argv.end(), args.begin(), args.end());
        return argv;
    };
    const std::vector<tool_case> cases = {
        {"dump -o on the way", boardreg({"dump", "-o", sticky + "/t2/file", "0", "4"}),
         rootdir + "/file"},
        {"-d",
         [&] {
             auto argv = tool_argv(BOARDREG_BIN);
             argv.insert(argv.end(), {"-d", sticky + "/board", "get", "1"});
             return argv;
         }(),
         rootdir + "/file"},
        {"--log", sim_with({"--log", sticky + "/t2/file"}), rootdir + "/file"},
        {"--violations", sim_with({"--violations", sticky + "/t2/file"}), rootdir + "/file"},
        {"--flash", sim_with({"--flash", sticky + "/t2/file"}), rootdir + "/file"},
    };
    for (const auto& c : cases) {
        const auto run = run_process(c.argv, 3s);
        EXPECT_FALSE(run.timed_out) << c.name;
        EXPECT_NE(run.exit_status, 0) << c.name;
        EXPECT_NE((run.out + run.err).find(refused), std::string::npos)
            << c.name << run.out << run.err;
        EXPECT_EQ(read_file(c.untouched), KEEP) << c.name;
    }
    EXPECT_TRUE(sim->frames().empty()); // the board behind the link was never spoken to
}

// 4, 6: a file the caller could not open for writing, or another user's
// name in a sticky directory, is refused and left as it was.
TEST_F(shared_paths, AFileTheCallerMayNotWriteIsNeitherReplacedNorWritten) {
    start_sim({});
    ASSERT_EQ(chmod(sim->tty().c_str(), 0666), 0); // the test's own terminal
    const std::string their_readonly = open_dir + "/theirs-0444";
    const std::string own_readonly = open_dir + "/own-0444";
    const std::string their_private = sticky + "/theirs-0600";
    const std::string their_fifo = sticky + "/fifo";
    their_file(their_readonly, 0444);
    write_file(own_readonly, KEEP);
    ASSERT_EQ(chmod(own_readonly.c_str(), 0444), 0);
    ASSERT_EQ(chown(own_readonly.c_str(), CALLER, CALLER), 0);
    their_file(their_private, 0600);
    ASSERT_EQ(mkfifo(their_fifo.c_str(), 0666), 0);
    theirs(their_fifo);
    const int reader = open(their_fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    struct write_case {
        const char* name;
        uid_t caller;
        std::string path;
        std::string reason;
    };
    const std::string shared_refusal = "another user's file in a shared directory is not written";
    const std::vector<write_case> cases = {
        {"another user's 0444 file", CALLER, their_readonly, "Permission denied"},
        {"one's own 0444 file", CALLER, own_readonly, "Permission denied"},
        {"another user's file in a sticky directory", 0, their_private, shared_refusal},
        {"another user's fifo in a sticky directory", 0, their_fifo, shared_refusal},
    };
    for (const auto& c : cases) {
        const auto argv = boardreg({"dump", "-o", c.path, "0", "4"});
        const auto run = c.caller == 0 ? run_process(argv) : run_as(c.caller, argv);
        EXPECT_EQ(run.exit_status, 1) << c.name;
        EXPECT_EQ(run.err.substr(0, run.err.find('\n')),
                  "ERROR: cannot write '" + c.path + "': " + c.reason)
            << c.name;
        if (!S_ISFIFO(info_of(c.path).st_mode)) {
            EXPECT_EQ(read_file(c.path), KEEP) << c.name;
        }
    }
    EXPECT_EQ(info_of(their_readonly).st_uid, OTHER);
    std::array<char, 8> got{};
    EXPECT_EQ(read(reader, got.data(), got.size()), 0); // nothing came through the fifo
    close(reader);
    EXPECT_TRUE(sim->frames().empty()); // refused before the board was asked
}

// 9: a descriptor the caller never opened, or the board's own line under
// another name, is never written.
TEST_F(shared_paths, TheBoardsOwnLineIsNoPlaceForADump) {
    start_sim({});
    const auto not_held = run_process(boardreg({"dump", "-o", "/dev/fd/5", "0", "4"}));
    EXPECT_EQ(not_held.exit_status, 1);
    EXPECT_EQ(not_held.err.substr(0, not_held.err.find('\n')),
              "ERROR: cannot write '/dev/fd/5': Bad file descriptor");
    EXPECT_TRUE(sim->frames().empty());

    std::vector<std::string> argv = {"sh", "-c", "exec \"$@\" 3<>\"$0\"", sim->tty()};
    const auto tool = boardreg({"dump", "-o", "/dev/fd/3", "0", "4"});
    argv.insert(argv.end(), tool.begin(), tool.end());
    const auto same_line = run_process(argv);
    EXPECT_EQ(same_line.exit_status, 1);
    EXPECT_EQ(same_line.err.substr(0, same_line.err.find('\n')),
              "ERROR: cannot write '/dev/fd/3': it is the board's own line");
    EXPECT_EQ(sim->frames().size(), 1U); // the dump's one command, nothing after it

    // The same line by its name.
    const auto by_name = run_process(boardreg({"dump", "-o", sim->tty(), "0", "4"}));
    EXPECT_EQ(by_name.exit_status, 1);
    EXPECT_EQ(by_name.err.substr(0, by_name.err.find('\n')),
              "ERROR: cannot write '" + sim->tty() + "': it is the board's own line");
    EXPECT_EQ(sim->frames().size(), 2U);
}

// 10: the caller's own terminal is never taken for the board, by any name.
TEST_F(shared_paths, TheCallersOwnTerminalIsRefusedAndLeftAsItWas) {
    if (tool_argv(BOARDREG_BIN).size() > 1) {
        // Seen under qemu-user: the session ioctl gives no answer there.
        GTEST_SKIP() << "the cross build's emulator does not report a terminal's session "
                        "(TIOCGSID)";
    }
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const std::string terminal = ptsname(master);
    struct refusing_tool {
        const char* binary;
        std::vector<std::string> before, after; // around the path
        int status;
        std::string message; // before the path, and after it
        std::string tail;
    };
    const std::vector<refusing_tool> tools = {
        {BOARDREG_BIN,
         {"-d"},
         {"get", "1"},
         3,
         "ERROR: FAIL TO CONNECT BOARD ON ",
         ": it is this program's own terminal\n"},
        {BOARDSIM_BIN,
         {"--line"},
         {},
         2,
         "boardsim: cannot serve ",
         ": it is this program's own terminal\n"},
        // boardset's lines go to standard output, which goes to the same file.
        {BOARDSET_BIN,
         {"-d"},
         {},
         255,
         "ERROR: failed to open COM port ",
         " - it is this program's own terminal\n"},
    };
    for (const auto& program : tools)
        for (const std::string& path : {std::string("/dev/tty"), terminal}) {
            const pid_t child = fork();
            if (child == 0) {
                // A session of its own, with the terminal as its controlling one.
                const int out =
                    open(dir.file("tty.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
                if (setsid() < 0 || open(terminal.c_str(), O_RDWR) < 0 || out < 0 ||
                    dup2(out, STDERR_FILENO) < 0 || dup2(out, STDOUT_FILENO) < 0) {
                    _exit(99);
                }
                auto argv = tool_argv(program.binary);
                argv.insert(argv.end(), program.before.begin(), program.before.end());
                argv.push_back(path);
                argv.insert(argv.end(), program.after.begin(), program.after.end());
                std::vector<char*> args;
                for (const auto& arg : argv) {
                    args.push_back(const_cast<char*>(arg.c_str()));
                }
                args.push_back(nullptr);
                execvp(args[0], args.data());
                _exit(98);
            }
            int status = 0;
            ASSERT_EQ(waitpid(child, &status, 0), child);
            EXPECT_EQ(WEXITSTATUS(status), program.status) << path;
            const std::string said = read_file(dir.file("tty.out"));
            EXPECT_EQ(said.substr(0, said.find('\n') + 1), program.message + path + program.tail)
                << path;
            termios tty{};
            const int slave = open(terminal.c_str(), O_RDWR | O_NOCTTY);
            ASSERT_EQ(tcgetattr(slave, &tty), 0);
            close(slave);
            EXPECT_NE(tty.c_lflag & ECHO, 0U) << path << ": left raw";
        }
    close(master);
}

// 11: the emulator's files, and its link, by the same rules.
TEST_F(shared_paths, TheEmulatorsFilesAndLinkFollowTheRules) {
    const std::string real_flash = rootdir + "/flash.bin";
    const std::string flash_link = sticky + "/flash";
    ASSERT_EQ(symlink(real_flash.c_str(), flash_link.c_str()), 0); // root's own link
    start_sim({"--flash", flash_link, "--settings", "1,0,0,0"});
    ASSERT_EQ(run_tool(BOARDSET_BIN, {"-d", sim->tty(), "-w", "1,1,1"}).exit_status, 0);
    sim.reset();
    EXPECT_TRUE(S_ISLNK(info_of(flash_link).st_mode)) << "the link was replaced";
    EXPECT_EQ(read_file(real_flash), std::string("\x01\x01\x01\x01", 4));

    const std::string fifo = dir.file("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::vector<std::string> argv = tool_argv(BOARDSIM_BIN);
    argv.insert(argv.end(), {"--flash", fifo});
    const auto on_fifo = run_process(argv, 3s);
    EXPECT_FALSE(on_fifo.timed_out);
    EXPECT_EQ(on_fifo.err, "boardsim: cannot load " + fifo + ": not a regular file\n");

    // The frame log and the violations: another user's file, and a second
    // name of root's, in the shared directory are refused before it starts.
    their_file(sticky + "/their_log", 0666);
    ASSERT_EQ(link(victim.c_str(), (sticky + "/root_log").c_str()), 0);
    for (const char* option : {"--log", "--violations"}) {
        for (const char* name : {"/their_log", "/root_log"}) {
            argv = tool_argv(BOARDSIM_BIN);
            argv.insert(argv.end(), {option, sticky + name});
            const auto refused = run_process(argv, 3s);
            EXPECT_EQ(refused.exit_status, 1) << option << name;
            EXPECT_EQ(refused.err.find("boardsim: cannot open " + sticky + name + ": "), 0U)
                << refused.err;
        }
    }
    EXPECT_EQ(read_file(victim), KEEP);
    EXPECT_EQ(read_file(sticky + "/their_log"), KEEP);

    // A second emulator may not take the link of one still running; a
    // stale link of a killed one is replaced.
    const std::string link = sticky + "/board";
    start_sim({"--link", link});
    argv = tool_argv(BOARDSIM_BIN);
    argv.insert(argv.end(), {"--link", link});
    const auto second = run_process(argv, 3s);
    EXPECT_NE(second.exit_status, 0);
    EXPECT_NE(second.err.find("cannot link " + link + ": it is the link of the emulator with pid"),
              std::string::npos)
        << second.err;
    EXPECT_EQ(run_tool(BOARDSET_BIN, {"-d", link}).exit_status, 0) << "the first lost its link";
    sim->stop(SIGKILL);
    sim.reset();
    start_sim({"--link", link}); // the killed one's link points at nothing now
    EXPECT_EQ(run_tool(BOARDSET_BIN, {"-d", link}).exit_status, 0);
}

// 12: a fifo with no writer ends at the time limit, before the board is opened.
TEST_F(shared_paths, ALoadFromAFifoIsBoundedByTheTimeLimit) {
    start_sim({});
    const std::string fifo = dir.file("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const auto run = run_process(boardreg({"-t", "300", "load", "0", fifo}), 5s);
    EXPECT_FALSE(run.timed_out);
    EXPECT_EQ(run.err.substr(0, run.err.find('\n')),
              "ERROR: cannot read '" + fifo + "': nothing more came within the time limit");
    EXPECT_TRUE(sim->frames().empty());
    // Another user's fifo in a shared directory could feed a byte at a time,
    // each within the limit: not read at all.
    const std::string their_fifo = sticky + "/fifo";
    ASSERT_EQ(mkfifo(their_fifo.c_str(), 0666), 0);
    theirs(their_fifo);
    const auto theirs_run = run_process(boardreg({"-t", "300", "load", "0", their_fifo}), 5s);
    EXPECT_EQ(theirs_run.err.substr(0, theirs_run.err.find('\n')),
              "ERROR: cannot read '" + their_fifo +
                  "': another user's fifo in a shared directory is not read");
    const auto device = run_process(boardreg({"load", "0", sim->tty()}));
    EXPECT_EQ(device.err.substr(0, device.err.find('\n')),
              "ERROR: cannot read '" + sim->tty() + "': not a file or a fifo");

    // Standard input is read as it comes, and stops at its end.
    std::vector<std::string> argv = {"sh", "-c", "printf abc | exec \"$@\"", "sh"};
    const auto tool = boardreg({"load", "0", "-"});
    argv.insert(argv.end(), tool.begin(), tool.end());
    EXPECT_EQ(run_process(argv).exit_status, 0);
    EXPECT_EQ(sim->frames().back().substr(0, 14), "61 00 03 00 61");
}

// 13: a program that names itself with escapes gets them shown, not run.
TEST_F(shared_paths, ALockHoldersNameReachesTheTerminalEscaped) {
    start_sim({});
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t holder = fork();
    if (holder == 0) {
        prctl(PR_SET_NAME, "\033]0;x\a\033[2J", 0, 0, 0);
        const int fd = open(sim->tty().c_str(), O_RDWR | O_NOCTTY);
        if (fd < 0 || flock(fd, LOCK_EX) != 0 || write(ready[1], "1", 1) != 1) {
            _exit(1);
        }
        pause();
        _exit(0);
    }
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    const auto run = run_process(boardreg({"-t", "1200", "get", "1"}));
    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);
    close(ready[0]);
    close(ready[1]);
    const std::string shown = "pid " + std::to_string(holder) + " (\\033]0;x\\007\\033[2J)";
    EXPECT_EQ(run.err.substr(0, run.err.find('\n') + 1),
              "boardreg: waiting for the device, locked by " + shown + "\n");
    EXPECT_EQ((run.out + run.err).find('\033'), std::string::npos);
}

} // namespace
