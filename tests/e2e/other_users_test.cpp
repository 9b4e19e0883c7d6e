// SPDX-License-Identifier: MIT
// Root among other users' files: another user's links and directories lead
// the tools only to that user's own files, whatever the fs.protected_*
// sysctls say; no pseudo-file, socket or second name of a file in a
// directory others write is written or read; no device is opened before
// its number is known to be a terminal's. Run as root; the attacker is a
// uid and group with no account, acting through setpriv; victims, device
// nodes and directories are the test's own, in its scratch folder.
#include "board_fixture.hpp"

#include "namespaces.hpp"
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <pwd.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;

const uid_t ATTACKER = unused_uid(52401);
const gid_t SPOOL_GROUP = ATTACKER + 7; // a group the attacker is in, and root's spool's

const std::string KEEP = "root's own bytes";

class other_users : public board_test {
  protected:
    std::string victim, spool, private_spool, open_dir, sticky;

    void SetUp() override {
        if (geteuid() != 0) {
            GTEST_SKIP() << "needs root: root is who must not be led";
        }
        ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
        const std::string rootdir = make_dir("rootdir", 0700, 0);
        victim = rootdir + "/victim";
        write_file(victim, KEEP);
        ASSERT_EQ(chmod(victim.c_str(), 0600), 0);
        spool = make_dir("spool", 01770, SPOOL_GROUP); // root:G 1770
        private_spool = make_dir("spool-0770", 0770, SPOOL_GROUP);
        open_dir = make_dir("open", 0777, 0);
        sticky = make_dir("sticky", 01777, 0);
        start_sim({});
    }

    std::string make_dir(const std::string& name, mode_t mode, gid_t group) const {
        const std::string path = dir.file(name);
        EXPECT_EQ(mkdir(path.c_str(), 0700), 0);
        EXPECT_EQ(chown(path.c_str(), 0, group), 0);
        EXPECT_EQ(chmod(path.c_str(), mode), 0);
        return path;
    }

    // What the attacker does, as the attacker: a member of the spool's group.
    static void as_attacker(const std::vector<std::string>& command) {
        std::vector<std::string> argv = {"setpriv", "--reuid=" + std::to_string(ATTACKER),
                                         "--regid=" + std::to_string(ATTACKER),
                                         "--groups=" + std::to_string(SPOOL_GROUP)};
        argv.insert(argv.end(), command.begin(), command.end());
        const auto run = run_process(argv);
        ASSERT_EQ(run.exit_status, 0) << command.back() << ": " << run.err;
    }

    std::vector<std::string> boardreg(std::vector<std::string> args) const {
        std::vector<std::string> argv = tool_argv(BOARDREG_BIN);
        args.insert(args.begin(), {"-d", sim->tty()});
        argv.insert(argv.end(), args.begin(), args.end());
        return argv;
    }
    static std::vector<std::string> boardsim(const std::vector<std::string>& args) {
        std::vector<std::string> argv = tool_argv(BOARDSIM_BIN);
        argv.insert(argv.end(), args.begin(), args.end());
        return argv;
    }

    void expect_victim_kept(const std::string& row) const {
        EXPECT_EQ(read_file(victim), KEEP) << row;
    }
    static std::string first_line(const std::string& text) {
        return text.substr(0, text.find('\n'));
    }
    static struct stat info_of(const std::string& path) {
        struct stat info {};
        EXPECT_EQ(lstat(path.c_str(), &info), 0) << path;
        return info;
    }
};

const std::string LEAD = "another user's symlink is followed only to that user's files";

// 1, 2: another user's link, in a group spool, a 0770 or 0777 directory, or
// in a directory of theirs inside a sticky one, leads root nowhere of root's.
TEST_F(other_users, TheirLinksLeadRootToNoFileOfRoots) {
    as_attacker({"mkdir", sticky + "/boards"});
    for (const std::string& folder : {spool, private_spool, open_dir, sticky + "/boards"}) {
        as_attacker({"ln", "-s", victim, folder + "/out"});
        as_attacker({"ln", "-s", victim, folder + "/newflash"});
        const auto dump = run_process(boardreg({"dump", "-o", folder + "/out", "0", "8"}));
        EXPECT_EQ(dump.exit_status, 1) << folder;
        EXPECT_EQ(first_line(dump.err), "ERROR: cannot write '" + folder + "/out': " + LEAD);
        const auto load = run_process(boardreg({"load", "0", folder + "/out"}));
        EXPECT_EQ(first_line(load.err), "ERROR: cannot read '" + folder + "/out': " + LEAD);
        const auto flash = run_process(boardsim({"--flash", folder + "/newflash"}), 3s);
        EXPECT_EQ(flash.err, "boardsim: cannot load " + folder + "/newflash: " + LEAD + "\n");
        expect_victim_kept(folder);
    }
    EXPECT_TRUE(sim->frames().empty()); // refused before the board was asked
}

// 3: the kernel's controls are neither written nor read, checked on the
// opened descriptor before a byte moves. The hostname is a private UTS
// namespace's, so that even a wrong write changes nothing outside.
TEST_F(other_users, PseudoFilesAreNeitherWrittenNorRead) {
    if (const char* refusal = uts_namespace_refusal(); refusal != nullptr) {
        GTEST_SKIP() << refusal;
    }
    std::vector<std::string> argv = {
        "unshare", "--uts", "sh", "-c", "hostname kept-name && \"$@\"; echo \"[$(hostname)]\"",
        "sh"};
    const auto dump = boardreg({"dump", "-o", "/proc/sys/kernel/hostname", "0", "8"});
    argv.insert(argv.end(), dump.begin(), dump.end());
    const auto run = run_process(argv);
    EXPECT_EQ(run.out, "[kept-name]\n");
    EXPECT_EQ(first_line(run.err), "ERROR: cannot write '/proc/sys/kernel/hostname': a file on "
                                   "proc, a pseudo-file system, is not written");
    const auto load = run_process(boardreg({"load", "0", "/proc/self/environ"}));
    EXPECT_EQ(load.exit_status, 1);
    EXPECT_EQ(first_line(load.err), "ERROR: cannot read '/proc/self/environ': a file on proc, a "
                                    "pseudo-file system, is not read");
    EXPECT_EQ(sim->frames().size(), 1U); // the dump's read, and no load
}

// 4: a device is known to be a terminal by its number before it is opened.
// Major 240 is for local use and has no driver here: an open would fail with
// ENXIO, so "not a terminal" shows that none was tried.
TEST_F(other_users, ADeviceThatIsNoTerminalIsNeverOpened) {
    const std::string unknown = dir.file("unknown");
    const std::string null = dir.file("null");
    ASSERT_EQ(mknod(unknown.c_str(), S_IFCHR | 0600, makedev(240, 0)), 0);
    ASSERT_EQ(mknod(null.c_str(), S_IFCHR | 0600, makedev(1, 3)), 0);
    for (const std::string& node : {unknown, null}) {
        const auto set = run_tool(BOARDSET_BIN, {"-d", node});
        EXPECT_EQ(set.exit_status, 255) << node;
        EXPECT_EQ(first_line(set.out),
                  "ERROR: failed to open COM port " + node + " - not a terminal");
        const auto reg = run_tool(BOARDREG_BIN, {"-d", node, "get", "1"});
        EXPECT_EQ(first_line(reg.err),
                  "ERROR: FAIL TO CONNECT BOARD ON " + node + ": not a terminal");
        const auto line = run_process(boardsim({"--line", node}), 3s);
        EXPECT_FALSE(line.timed_out);
        EXPECT_EQ(line.err, "boardsim: cannot serve " + node + ": not a terminal\n") << node;
    }
}

// 5: the emulator never replaces another user's link, in any directory, and
// examines an existing link through the walk, never by opening its target.
TEST_F(other_users, TheEmulatorLeavesAnotherUsersLinkAlone) {
    const std::string link = open_dir + "/board";
    as_attacker({"ln", "-s", "/dev/pts/../.." + victim, link});
    const auto run = run_process(boardsim({"--link", link}), 3s);
    EXPECT_NE(run.exit_status, 0);
    EXPECT_EQ(run.err, "boardsim: cannot link " + link + ": it is another user's link\n");
    std::array<char, 256> target{};
    ASSERT_GT(readlink(link.c_str(), target.data(), target.size() - 1), 0);
    EXPECT_EQ(std::string(target.data()), "/dev/pts/../.." + victim);
    expect_victim_kept("--link");
}

// 6, 7: where others may write, a second name of root's file is replaced,
// never written through, and never read; a file written in place loses
// setuid and setgid.
TEST_F(other_users, SecondNamesAreReplacedWhereOthersWriteAndLoseSetuidElsewhere) {
    for (const std::string& folder : {sticky, spool}) {
        const std::string second = folder + "/second";
        ASSERT_EQ(link(victim.c_str(), second.c_str()), 0); // as fs.protected_hardlinks=0 allows
        const auto load = run_process(boardreg({"load", "0", second}));
        EXPECT_EQ(first_line(load.err), "ERROR: cannot read '" + second +
                                            "': a file with other names, where others may "
                                            "write, is not read");
        const auto dump = run_process(boardreg({"dump", "-o", second, "0", "8"}));
        EXPECT_EQ(dump.exit_status, 0) << folder << dump.err;
        expect_victim_kept(folder);
        EXPECT_EQ(info_of(victim).st_nlink, 1U) << folder; // the name was replaced
        EXPECT_EQ(read_file(second).size(), 8U);
    }
    // The caller's own hard-linked file, outside directories others write,
    // is written in place: both names see the bytes, without setuid.
    const std::string own = dir.file("tool");
    write_file(own, KEEP);
    ASSERT_EQ(chmod(own.c_str(), 06755), 0);
    ASSERT_EQ(link(own.c_str(), dir.file("tool-again").c_str()), 0);
    ASSERT_EQ(run_process(boardreg({"dump", "-o", dir.file("tool-again"), "0", "8"})).exit_status,
              0);
    EXPECT_EQ(read_file(own).size(), 8U);
    EXPECT_EQ(info_of(own).st_mode & 07777, 0755U);
}

// 8: a socket is refused at once, whatever the time limit; a wait for a
// fifo's reader without a limit ends on a stop signal.
TEST_F(other_users, ASocketIsRefusedAndAWaitEndsOnAStopSignal) {
    const std::string socket_path = open_dir + "/sock";
    const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(socket_path.size(), sizeof(address.sun_path));
    std::copy(socket_path.begin(), socket_path.end(), address.sun_path);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(lchown(socket_path.c_str(), ATTACKER, ATTACKER), 0);
    const auto refused =
        run_process(boardreg({"-t", "0", "dump", "-o", socket_path, "0", "8"}), 5s);
    EXPECT_FALSE(refused.timed_out);
    EXPECT_EQ(first_line(refused.err),
              "ERROR: cannot write '" + socket_path + "': a socket is not written");
    close(listener);
    EXPECT_TRUE(sim->frames().empty());

    const std::string fifo = dir.file("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    background_run run(boardreg({"-t", "0", "dump", "-o", fifo, "0", "8"}), dir.file("run.out"),
                       dir.file("run.err"));
    ASSERT_TRUE(eventually([&] { return sim->frames().size() == 1; }));
    std::this_thread::sleep_for(100ms); // waiting for a reader now
    run.send(SIGTERM);
    const process_end end = run.wait(5s);
    EXPECT_FALSE(end.timed_out);
    EXPECT_EQ(end.signal, SIGTERM);
    EXPECT_EQ(first_line(read_file(dir.file("run.err"))),
              "ERROR: cannot write '" + fifo + "': stopped by a signal while waiting for it");
}

// 9: names from the command line reach the terminal escaped.
TEST_F(other_users, ControlCharactersInNamesAreShownEscaped) {
    const std::string name = dir.file("x\033]0;T\a");
    const std::string shown = dir.file("x\\033]0;T\\007");
    const auto set = run_tool(BOARDSET_BIN, {"-d", name});
    EXPECT_EQ(set.out, "ERROR: failed to open COM port " + shown +
                           " - No such file or directory\nERROR: FAIL TO CONNECT BOARD ON " +
                           shown + "\n");
    const auto reg = run_tool(BOARDREG_BIN, {"-d", name, "get", "1"});
    EXPECT_EQ(first_line(reg.err),
              "ERROR: FAIL TO CONNECT BOARD ON " + shown + ": No such file or directory");
    const auto dump = run_process(boardreg({"dump", "-o", name + "/x", "0", "1"}));
    EXPECT_EQ(first_line(dump.err),
              "ERROR: cannot create '" + shown + "/x': No such file or directory");
    EXPECT_EQ((set.out + reg.err + dump.err).find('\033'), std::string::npos);
}

// What must keep working: the names users and root lay out for root.
TEST_F(other_users, WhatOthersMayLeadRootToStillWorks) {
    // A link of the attacker's to the attacker's own file: replaced, theirs still.
    as_attacker({"sh", "-c", "echo theirs >" + spool + "/their-file"});
    as_attacker({"ln", "-s", spool + "/their-file", spool + "/to-theirs"});
    EXPECT_EQ(run_process(boardreg({"dump", "-o", spool + "/to-theirs", "0", "8"})).exit_status, 0);
    EXPECT_EQ(read_file(spool + "/their-file").size(), 8U);
    EXPECT_EQ(info_of(spool + "/their-file").st_uid, ATTACKER);
    // In the attacker's own directory: root's earlier dump, and a directory
    // root made there.
    as_attacker({"mkdir", sticky + "/home"});
    const std::string home = sticky + "/home";
    write_file(home + "/dump.bin", "earlier");
    ASSERT_EQ(mkdir((home + "/build").c_str(), 0755), 0);
    EXPECT_EQ(run_process(boardreg({"dump", "-o", home + "/dump.bin", "0", "8"})).exit_status, 0);
    EXPECT_EQ(run_process(boardreg({"dump", "-o", home + "/build/out", "0", "8"})).exit_status, 0);
    EXPECT_EQ(info_of(home + "/build/out").st_uid, 0U);
    // Root's links from root's directories, as /dev/serial/by-id.
    const std::string by_id = make_dir("by-id", 0755, 0);
    ASSERT_EQ(symlink(sim->tty().c_str(), (by_id + "/usb-board").c_str()), 0);
    EXPECT_EQ(run_tool(BOARDSET_BIN, {"-d", by_id + "/usb-board"}).exit_status, 0);
    // A device the caller names, and a pipe.
    const std::string null = dir.file("null");
    ASSERT_EQ(mknod(null.c_str(), S_IFCHR | 0600, makedev(1, 3)), 0);
    EXPECT_EQ(run_process(boardreg({"dump", "-o", null, "0", "8"})).exit_status, 0);
    EXPECT_TRUE(S_ISCHR(info_of(null).st_mode));
    std::vector<std::string> argv = {"bash", "-c", "\"$@\" -o >(cat >\"$0\") 0 4",
                                     dir.file("piped")};
    const auto dump = boardreg({"dump"});
    argv.insert(argv.end(), dump.begin(), dump.end());
    EXPECT_EQ(run_process(argv).exit_status, 0);
    EXPECT_TRUE(eventually([&] { return read_file(dir.file("piped")).size() == 4; }));
}

} // namespace
