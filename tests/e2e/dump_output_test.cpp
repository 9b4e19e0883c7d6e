// SPDX-License-Identifier: MIT
// Where `boardreg dump -o` puts the bytes: whatever the name stands for, the
// user keeps what they had. fsync and rename pass through the call_faults
// hooks here, so that their order is seen and a failure can be injected.
#include "board_fixture.hpp"
#include "call_faults.hpp"
#include "child_process.hpp"
#include "dump_output.hpp"
#include "stop_signals.hpp"

#include "frame.hpp"
#include "namespaces.hpp"
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace boardlink;

namespace {

// Delivers dumps to files, links, fifos and device nodes, and checks the bytes, owner, mode and
// directory entries left afterwards. Most tests call dump_prepare and dump_deliver in this process
// through deliver(); the later ones run the tool against the simulator, with faults and signals
// timed by the number of frames seen. The variables here are shared by the hooks and the tests: a
// test sets them before delivering, and the hooks log calls and act on them. Tests that kill the
// process, change user or mount something do so in a forked child, whose changes to these
// variables never reach the parent.
std::vector<std::string> file_calls;
// An errno value for the hook to report; 0 lets the real fsync run.
int fsync_fails_with = 0;
bool killed_in_fsync = false;   // a kill -9 in the middle of delivery
std::function<void()> in_fsync; // what another program does meanwhile

// The call is logged before anything else, so a flush that fails still appears in file_calls. The
// kill comes next, then the callback, and the result is chosen last, so a callback's changes are
// in place before delivery goes on.
call_faults::outcome seen_fsync(int /*fd*/) {
    file_calls.emplace_back("fsync");
    if (killed_in_fsync) {
        raise(SIGKILL);
    }
    if (in_fsync) {
        in_fsync();
    }
    return fsync_fails_with != 0 ? call_faults::fail(fsync_fails_with) : call_faults::pass();
}

call_faults::outcome seen_rename(int /*from_directory*/, const char* /*from*/, int /*to_directory*/,
                                 const char* /*to*/) {
    file_calls.emplace_back("rename");
    return call_faults::pass();
}

// The initializer is run for its side effect: it installs both hooks during start-up, before a
// test body runs, and they stay installed for the whole program.
const bool file_calls_seen = [] {
    call_faults::on_fsync = seen_fsync;
    call_faults::on_renameat = seen_rename;
    return true;
}();

// Not nobody: the overflow uid is never taken for the same user twice.
const uid_t OTHER_USER = unused_uid(52201);
constexpr uid_t OVERFLOW_USER = 65534; // what an unmapped owner shows as

const std::string DATA = "the dump's bytes";

class dump_output : public board_test {
  protected:
    // in_fsync is not reset here, so a test that sets it in this process has to clear it itself.
    void TearDown() override {
        file_calls.clear();
        fsync_fails_with = 0;
        killed_in_fsync = false;
    }
    // Prepares and delivers `bytes` to `path`; the message on failure, "" when done.
    static std::string deliver(const std::string& path, int timeout_ms = 0,
                               const std::string& bytes = DATA) {
        // Delivery is tried only if preparation succeeded, and both write their message into the
        // same buffer. Returning error.data() builds a std::string, so the text outlives the local
        // array. An empty string means success, which lets callers compare the whole outcome with
        // one EXPECT_EQ.
        dump_target target;
        reg_error_text error{};
        const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
        if (!dump_prepare(path.c_str(), target, error) ||
            !dump_deliver(target, data, bytes.size(), timeout_ms, nullptr, error)) {
            return error.data();
        }
        return "";
    }
    std::vector<std::string> names(const std::string& folder) const {
        std::vector<std::string> found;
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            found.push_back(entry.path().filename().string());
        }
        // Directory iteration has no fixed order; sorting makes two listings comparable with ==.
        std::sort(found.begin(), found.end());
        return found;
    }
    // lstat describes a symlink itself rather than its target, which the S_ISLNK checks depend on.
    // If it fails, the test is marked as failed and the zeroed struct is returned.
    static struct stat info_of(const std::string& path) {
        struct stat info {};
        EXPECT_EQ(lstat(path.c_str(), &info), 0) << path;
        return info;
    }
};

TEST_F(dump_output, TheTemporaryReachesTheDiskBeforeTheRename) {
    const std::string file = dir.file("out.bin");
    write_file(file, "keep");
    EXPECT_EQ(deliver(file), "");
    EXPECT_EQ(file_calls, (std::vector<std::string>{"fsync", "rename"}));
    EXPECT_EQ(read_file(file), DATA);

    // A failed flush: the file stays as it was, and no temporary stays behind.
    write_file(file, "keep");
    // The log still holds "fsync" and "rename" from the first delivery. Once cleared, a lone
    // "fsync" proves that the rename was not attempted after the failed flush.
    file_calls.clear();
    fsync_fails_with = EIO;
    EXPECT_EQ(deliver(file), "ERROR: cannot write '" + file + "': Input/output error");
    EXPECT_EQ(file_calls, (std::vector<std::string>{"fsync"}));
    EXPECT_EQ(read_file(file), "keep");
    EXPECT_EQ(names(dir.path()), (std::vector<std::string>{"out.bin"}));
}

TEST_F(dump_output, ANewFileFollowsTheUmask) {
    // The expected modes are 0644, 0600 and 0666. The name takes the mask in decimal, so 022 gives
    // new18 and 077 gives new63: a different name for every pass, and therefore a file that did
    // not exist before.
    for (const mode_t mask : {022, 077, 0}) {
        const std::string file = dir.file("new" + std::to_string(mask));
        // The umask belongs to the whole process, so it is put back right after delivery, before
        // the checks and the next pass.
        const mode_t before = umask(mask);
        EXPECT_EQ(deliver(file), "");
        umask(before);
        EXPECT_EQ(info_of(file).st_mode & 07777, 0666 & ~mask) << std::oct << mask;
        EXPECT_EQ(read_file(file), DATA);
    }
}

TEST_F(dump_output, AFileWithOtherLinksIsWrittenInPlace) {
    const std::string file = dir.file("out.bin");
    const std::string other = dir.file("other-name");
    // The old text has 34 characters and DATA has 16, so an in-place write that did not also
    // shorten the file would leave a visible tail.
    write_file(file, "keep, and more than the dump holds");
    ASSERT_EQ(link(file.c_str(), other.c_str()), 0);
    const ino_t inode = info_of(file).st_ino;
    EXPECT_EQ(deliver(file), "");
    // Read through the second name: a rename over out.bin would have left the old text here, a new
    // inode at the first name and a link count of 1.
    EXPECT_EQ(read_file(other), DATA);
    EXPECT_EQ(info_of(file).st_ino, inode);
    EXPECT_EQ(info_of(file).st_nlink, 2U);
}

TEST_F(dump_output, AnotherUsersFileStaysTheirs) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to give a file away";
    }
    const std::string file = dir.file("theirs.bin");
    write_file(file, "keep");
    // A group that is not the owner's number, so that the two cannot be swapped.
    const gid_t their_group = OTHER_USER + 7;
    ASSERT_EQ(chown(file.c_str(), OTHER_USER, their_group), 0);
    ASSERT_EQ(chmod(file.c_str(), 0604), 0);
    EXPECT_EQ(deliver(file), "");
    EXPECT_EQ(read_file(file), DATA);
    EXPECT_EQ(info_of(file).st_uid, OTHER_USER);
    EXPECT_EQ(info_of(file).st_gid, their_group);
    EXPECT_EQ(info_of(file).st_mode & 07777, 0604U);
}

TEST_F(dump_output, AWritableFileInADirectoryThatTakesNoNewFileIsWrittenInPlace) {
    const std::string folder = dir.file("locked");
    const std::string file = folder + "/out.bin";
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    write_file(file, "keep");
    const bool root = geteuid() == 0;
    if (root) {
        // Root may write anywhere: the test runs the dump as another user.
        ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
        ASSERT_EQ(chown(folder.c_str(), OTHER_USER, OTHER_USER), 0);
        ASSERT_EQ(chown(file.c_str(), OTHER_USER, OTHER_USER), 0);
    }
    // Write permission is taken away after the file has been made inside, since creating it needs
    // that permission. From here on a temporary cannot be created beside the file, while the file
    // itself can still be written by its owner.
    ASSERT_EQ(chmod(folder.c_str(), 0555), 0);
    const ino_t inode = info_of(file).st_ino;
    // Giving up root cannot be undone in this process, so a child does it.
    const pid_t child = fork();
    if (child == 0) {
        // The group goes first: after setuid the child no longer has the privilege to change it.
        // Exit status 2 marks a failed switch and 1 a failed delivery, though the parent accepts
        // only 0.
        if (root && (setgid(OTHER_USER) != 0 || setuid(OTHER_USER) != 0)) {
            _exit(2);
        }
        _exit(deliver(file).empty() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(read_file(file), DATA);
    EXPECT_EQ(info_of(file).st_ino, inode);
    EXPECT_EQ(names(folder), (std::vector<std::string>{"out.bin"}));
    // Gives an ordinary user back the write permission needed to remove the file when the scratch
    // directory is cleaned up.
    chmod(folder.c_str(), 0755);
}

// Without a time limit (-t 0), a fifo that is full for a moment is waited
// on, not given up at once.
TEST_F(dump_output, AFifoFullForAMomentIsWaitedOnWithoutALimit) {
    const std::string fifo = dir.file("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // 20000 bytes cannot fit in a pipe cut down to 4096, so the writer has to wait for the reader
    // part of the way through.
    const std::string bytes(20000, 'd');
    std::string got;
    std::thread reader([&] {
        // Opened without blocking, because a plain open for reading would wait for a writer and
        // the pipe has to be shrunk before any bytes arrive.
        const int fd = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
        ASSERT_GE(fd, 0);
        fcntl(fd, F_SETPIPE_SZ, 4096); // full after a few kilobytes
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        // Back to blocking reads after the pause. By then the writer should have the fifo open; a
        // read with no writer would return 0 and end the loop with nothing collected.
        fcntl(fd, F_SETFL, 0);
        std::array<char, 4096> chunk{};
        // The condition does the read, so the initial 0 is never tested. A result of 0 means that
        // the writing side is closed, and an interrupted read is simply tried again.
        for (ssize_t n = 0; (n = read(fd, chunk.data(), chunk.size())) != 0;) {
            if (n > 0) {
                got.append(chunk.data(), static_cast<std::size_t>(n));
            } else if (errno != EAGAIN && errno != EINTR) {
                break;
            }
        }
        close(fd);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50)); // the reader is there
    EXPECT_EQ(deliver(fifo, 0, bytes), "");
    reader.join();
    EXPECT_EQ(got, bytes);
}

TEST_F(dump_output, AFifoWithNoReaderEndsAtTheTimeLimit) {
    const std::string fifo = dir.file("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    alarm(10); // an open that blocks ends the test here, not at its limit
    EXPECT_EQ(deliver(fifo, 300),
              "ERROR: cannot write '" + fifo + "': no reader came within the time limit");
    // Cancels the pending alarm, which would otherwise kill the test program during some later
    // test.
    alarm(0);
    // The name must still be a fifo: giving up must not put a regular file in its place.
    EXPECT_TRUE(S_ISFIFO(info_of(fifo).st_mode));
}

TEST_F(dump_output, ADeviceIsWrittenInPlaceAndStaysADevice) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to make a device node";
    }
    // A node of the test's own for the full device, never the system's.
    const std::string full = dir.file("full");
    // On Linux, character device 1,7 is the full device, where each write fails with ENOSPC. That
    // gives a sure write error without filling a disk.
    ASSERT_EQ(mknod(full.c_str(), S_IFCHR | 0600, makedev(1, 7)), 0);
    EXPECT_EQ(deliver(full), "ERROR: cannot write '" + full + "': No space left on device");
    EXPECT_TRUE(S_ISCHR(info_of(full).st_mode));
    EXPECT_EQ(names(dir.path()), (std::vector<std::string>{"full"}));
}

// Two rules, each wherever it applies: the protected-symlinks rule in a
// sticky, world-writable directory, and another user's link leading only
// to that user's files, in any directory.
TEST_F(dump_output, SymlinksAreFollowedOnlyAsTheRulesAllow) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to make another user's symlink";
    }
    const std::string shared = dir.file("shared");
    ASSERT_EQ(mkdir(shared.c_str(), 0755), 0);
    ASSERT_EQ(chmod(shared.c_str(), 01777), 0); // sticky and world-writable, as /tmp
    // The first rule needs both: sticky alone, or world-writable alone, is no shared directory.
    const std::string sticky_only = dir.file("sticky-only");
    const std::string writable_only = dir.file("writable-only");
    const std::string owned_by_them = dir.file("theirs");
    for (const auto& [folder, mode] :
         {std::pair{sticky_only, 01755}, std::pair{writable_only, 0777},
          std::pair{owned_by_them, 01777}}) {
        // mkdir's mode passes through the umask: 0777 under 022 would become 0755, and the
        // directory would no longer be the kind the case needs. chmod sets the bits exactly.
        ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
        ASSERT_EQ(chmod(folder.c_str(), static_cast<mode_t>(mode)), 0);
    }
    ASSERT_EQ(chown(owned_by_them.c_str(), OTHER_USER, OTHER_USER), 0);
    const std::string precious = dir.file("precious");
    const std::string their_file = owned_by_them + "/file";
    const std::string unmapped_file = dir.file("unmapped-file");
    const std::string protected_rule =
        "a symlink that another user owns in a shared directory is not followed";
    const std::string lead_rule = "another user's symlink is followed only to that user's files";
    struct link_case {
        const char* name;
        std::string link;
        uid_t owner;
        // A reference to one of the path strings above, which must outlive the table.
        const std::string& target;
        std::string refusal; // "": followed
    };
    // The rules are told apart by the choice of target. The first link leads to its owner's own
    // file, which the second rule would allow, so only the first can refuse it. In the directory
    // OTHER_USER owns, link and directory have the same owner, so the first rule does not apply
    // and the target decides. The last link and its file show the same uid, yet that uid may stand
    // for different unmapped users, so equality proves nothing.
    const std::vector<link_case> cases = {
        {"another user's link in a shared directory", shared + "/theirs", OTHER_USER, their_file,
         protected_rule},
        {"the caller's own link there", shared + "/mine", 0, precious, ""},
        {"another user's link to root's file", dir.file("elsewhere"), OTHER_USER, precious,
         lead_rule},
        {"another user's link to their own file", dir.file("to-theirs"), OTHER_USER, their_file,
         ""},
        {"in a sticky directory no one else may write", sticky_only + "/theirs", OTHER_USER,
         precious, lead_rule},
        {"in a world-writable directory without the sticky bit", writable_only + "/theirs",
         OTHER_USER, precious, lead_rule},
        {"the shared directory owner's link to root's file", owned_by_them + "/link", OTHER_USER,
         precious, lead_rule},
        {"the shared directory owner's link to their file", owned_by_them + "/own", OTHER_USER,
         their_file, ""},
        {"an unmapped owner's link to an unmapped owner's file", dir.file("unmapped"),
         OVERFLOW_USER, unmapped_file, lead_rule},
    };
    for (const auto& c : cases) {
        // Contents are reset on every pass, because a link that was followed leaves DATA in its
        // target and would spoil the "keep" check of a later case.
        write_file(precious, "keep");
        write_file(their_file, "keep");
        ASSERT_EQ(chown(their_file.c_str(), OTHER_USER, OTHER_USER), 0);
        write_file(unmapped_file, "keep");
        ASSERT_EQ(chown(unmapped_file.c_str(), OVERFLOW_USER, OVERFLOW_USER), 0);
        ASSERT_EQ(symlink(c.target.c_str(), c.link.c_str()), 0) << c.name;
        // lchown changes the owner of the link itself; chown would follow it and give away the
        // target.
        ASSERT_EQ(lchown(c.link.c_str(), c.owner, c.owner), 0) << c.name;
        const std::string message = deliver(c.link);
        if (c.refusal.empty()) {
            EXPECT_EQ(message, "") << c.name;
            EXPECT_EQ(read_file(c.target), DATA) << c.name;
            // Cases that are followed lead to precious or their_file, so two owners are enough
            // here; the unmapped file occurs only in a refusal.
            EXPECT_EQ(info_of(c.target).st_uid, c.target == precious ? 0U : OTHER_USER) << c.name;
        } else {
            EXPECT_EQ(message, "ERROR: cannot write '" + c.link + "': " + c.refusal) << c.name;
            EXPECT_EQ(read_file(c.target), "keep") << c.name;
        }
        EXPECT_TRUE(S_ISLNK(info_of(c.link).st_mode)) << c.name;
    }
}

TEST_F(dump_output, ALinkThatLeadsToItselfEnds) {
    const std::string loop = dir.file("loop");
    // The relative target is looked up in the link's own directory, so the link names itself and
    // following it could never finish.
    ASSERT_EQ(symlink("loop", loop.c_str()), 0);
    EXPECT_EQ(deliver(loop),
              "ERROR: cannot create '" + loop + "': Too many levels of symbolic links");
}

// Another user puts a file of their own in the name's place while the
// temporary is flushed: the rename never goes over it.
TEST_F(dump_output, TheNameIsCheckedAgainBeforeTheRename) {
    const std::string file = dir.file("out.bin");
    const std::string theirs = dir.file("theirs");
    write_file(file, "keep");
    write_file(theirs, "their file");
    // The rename puts a different inode at the name after preparation has looked at it and before
    // delivery renames its temporary. This is the moment at which a check made only at the start
    // would be out of date.
    in_fsync = [&] { ASSERT_EQ(rename(theirs.c_str(), file.c_str()), 0); };
    EXPECT_EQ(deliver(file),
              "ERROR: cannot write '" + file + "': it changed while the dump was being written");
    // The callback holds references to this test's local strings and must not outlive them.
    in_fsync = nullptr;
    EXPECT_EQ(read_file(file), "their file");
    EXPECT_EQ(names(dir.path()), (std::vector<std::string>{"out.bin"}));
}

// In a forked child, so that a kill or a mount namespace stays there:
// whether `body` returned true.
template <typename Body> bool in_child(Body body) {
    const pid_t child = fork();
    if (child == 0) {
        // _exit ends the child without running the exit handlers or flushing the stdio buffers it
        // copied from the test program. A child ended by a signal fails the WIFEXITED test below
        // and counts as false.
        _exit(body() ? 0 : 1);
    }
    int status = 0;
    return waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST_F(dump_output, AKillDuringDeliveryLeavesTheFileAndNoTemporary) {
    const std::string file = dir.file("out.bin");
    write_file(file, "keep");
    const pid_t child = fork();
    if (child == 0) {
        // Set in the child's copy alone, so the parent's own fsync hook does not kill it. SIGKILL
        // cannot be caught and no clean-up can run, so an empty-handed listing afterwards means
        // that the temporary had no name when the kill came.
        killed_in_fsync = true;
        (void)deliver(file);
        // Reached only if the hook did not fire; the parent then sees a normal exit and fails the
        // signal check.
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    EXPECT_EQ(read_file(file), "keep");
    EXPECT_EQ(names(dir.path()), (std::vector<std::string>{"out.bin"}));
}

call_faults::outcome no_unnamed_files(int /*directory*/, const char* /*path*/, int flags) {
    // O_TMPFILE contains the O_DIRECTORY bit on Linux, so the whole mask is compared; testing for
    // any common bit would also refuse ordinary directory opens. EOPNOTSUPP is what a file system
    // without unnamed files reports.
    return (flags & O_TMPFILE) == O_TMPFILE ? call_faults::fail(EOPNOTSUPP) : call_faults::pass();
}

// A stop signal in the middle of delivery ends the run there: the file is
// as it was, and no temporary is left, also a named one where the file
// system has no unnamed files.
TEST_F(dump_output, AStopSignalDuringDeliveryEndsTheRunAndLeavesTheFile) {
    for (const bool unnamed : {true, false}) {
        const std::string file = dir.file("out.bin");
        write_file(file, "keep");
        const pid_t child = fork();
        if (child == 0) {
            // Installed in the child, so the test program keeps its own signal handling. The
            // parent expects death by SIGTERM and not an exit status, although the signal is
            // caught first.
            tool_catch_stop_signals();
            if (!unnamed) {
                call_faults::on_openat = no_unnamed_files;
            }
            in_fsync = [] { raise(SIGTERM); };
            (void)deliver(file);
            _exit(0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << unnamed;
        EXPECT_EQ(read_file(file), "keep") << unnamed;
        EXPECT_EQ(names(dir.path()), (std::vector<std::string>{"out.bin"})) << unnamed;
    }
}

// The rename made, then a stop signal before the run could say so: the run
// goes on to finish as done, for the file is replaced (a signal before the
// rename ends it with the file as it was: the row above).
call_faults::outcome rename_then_stop(int from_directory, const char* from, int to_directory,
                                      const char* to) {
    const int renamed = renameat2(from_directory, from, to_directory, to, 0);
    const int error = errno;
    raise(SIGTERM);
    return renamed == 0 ? call_faults::answer(0) : call_faults::fail(error);
}

TEST_F(dump_output, AStopSignalJustAfterTheRenameLetsTheRunFinishAsDone) {
    const std::string file = dir.file("out.bin");
    write_file(file, "keep");
    const pid_t child = fork();
    if (child == 0) {
        tool_catch_stop_signals();
        call_faults::on_renameat = rename_then_stop;
        _exit(deliver(file).empty() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "ended by the signal";
    EXPECT_EQ(read_file(file), DATA);
    EXPECT_EQ(names(dir.path()), (std::vector<std::string>{"out.bin"}));
}

// A file system of the test's own, in a mount namespace of its own, filled
// up: no dump is written half, whatever runs out.
TEST_F(dump_output, AFullDiskLeavesTheFileExactlyAsItWas) {
    if (const char* refusal = mount_namespace_refusal(); refusal != nullptr) {
        GTEST_SKIP() << refusal;
    }
    const std::string disk = dir.file("disk");
    ASSERT_EQ(mkdir(disk.c_str(), 0755), 0);
    const std::string big(3 * 4096, 'x');
    struct full_case {
        const char* name;
        const char* options;
        bool no_inodes;
        bool hard_linked;
    };
    // mode=0755: a tmpfs's root is otherwise 1777, where a file is only
    // ever replaced, and the in-place write would not be tried.
    for (const full_case& c :
         {full_case{"no free blocks", "size=64k,mode=0755", false, false},
          full_case{"no free inodes", "nr_inodes=8,mode=0755", true, false},
          full_case{"no blocks, hard-linked", "size=64k,mode=0755", false, true}}) {
        const bool kept = in_child([&] {
            if (unshare(CLONE_NEWNS) != 0 ||
                mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                mount("tmpfs", disk.c_str(), "tmpfs", 0, c.options) != 0) {
                return false;
            }
            const std::string file = disk + "/out.bin";
            write_file(file, "keep");
            if (c.hard_linked && link(file.c_str(), (disk + "/other").c_str()) != 0) {
                return false;
            }
            // Fill the rest: the inodes with empty files, or the blocks.
            for (int i = 0; c.no_inodes && open((disk + "/f" + std::to_string(i)).c_str(),
                                                O_WRONLY | O_CREAT | O_CLOEXEC, 0600) >= 0;
                 ++i) {
            }
            const int filler =
                open((disk + "/filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
            while (!c.no_inodes && filler >= 0 && write(filler, big.data(), big.size()) > 0) {
            }
            const std::string message = deliver(file, 0, big);
            const bool ok = message.find("No space left on device") != std::string::npos &&
                            read_file(file) == "keep";
            if (!ok) {
                fprintf(stderr, "%s: %s\n", c.name, message.c_str());
            }
            return ok;
        });
        EXPECT_TRUE(kept) << c.name;
    }
}

TEST_F(dump_output, AReplacedFileKeepsItsAclAndAttributesButNoSetuid) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to keep another owner";
    }
    const std::string file = dir.file("out.bin");
    write_file(file, "keep");
    ASSERT_EQ(chmod(file.c_str(), 0600), 0);
    // user::rw- user:OTHER:r-- group::--- mask::r-- other::---, as setfacl stores it.
    struct acl_entry {
        // Two 16-bit fields and one 32-bit field make 8 bytes. With the 4-byte version in front,
        // five entries give 44 bytes without padding, so the struct can be stored and compared
        // byte for byte.
        uint16_t tag, perm;
        uint32_t id;
    };
    struct {
        uint32_t version = 2;
        acl_entry entries[5] = {
            {0x01, 6, ~0U}, {0x02, 4, OTHER_USER}, {0x04, 0, ~0U}, {0x10, 4, ~0U}, {0x20, 0, ~0U}};
    } acl;
    if (setxattr(file.c_str(), "system.posix_acl_access", &acl, sizeof acl, 0) != 0) {
        GTEST_SKIP() << "no ACLs here: " << strerror(errno);
    }
    ASSERT_EQ(setxattr(file.c_str(), "user.origin", "board", 5, 0), 0);
    // Read after the ACL is set, because the ACL changes the mode: the group bits now show the
    // mask, r--, so 0600 has become 0640.
    const mode_t with_acl = info_of(file).st_mode & 07777;
    EXPECT_EQ(deliver(file), "");
    EXPECT_EQ(read_file(file), DATA);
    EXPECT_EQ(info_of(file).st_mode & 07777, with_acl);
    std::array<char, 64> kept{};
    EXPECT_EQ(getxattr(file.c_str(), "system.posix_acl_access", kept.data(), kept.size()),
              static_cast<ssize_t>(sizeof acl));
    EXPECT_EQ(std::memcmp(kept.data(), &acl, sizeof acl), 0);
    EXPECT_EQ(getxattr(file.c_str(), "user.origin", kept.data(), kept.size()), 5);

    // A setuid program of root's gets the bytes, never the bits.
    const std::string program = dir.file("program");
    write_file(program, "keep");
    // 06755 is setuid and setgid on top of 0755; only the lower part may survive, or new contents
    // would run with root's rights.
    ASSERT_EQ(chmod(program.c_str(), 06755), 0);
    EXPECT_EQ(deliver(program), "");
    EXPECT_EQ(info_of(program).st_mode & 07777, 0755U);
}

TEST_F(dump_output, ADanglingLinkOfTheCallersOwnMakesItsTarget) {
    const std::string shared = dir.file("shared");
    ASSERT_EQ(mkdir(shared.c_str(), 0755), 0);
    ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
    const std::string target = dir.file("made-through-the-link");
    const std::string link = shared + "/mine";
    // The target does not exist yet. The link lies in a sticky, world-writable directory, but the
    // caller owns it, so it is followed and the file is made where it points, with the link left
    // in place.
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    EXPECT_EQ(deliver(link), "");
    EXPECT_EQ(read_file(target), DATA);
    EXPECT_TRUE(S_ISLNK(info_of(link).st_mode));
}

// The tool itself, against the emulator: signals while the dump is on its way.
TEST_F(dump_output, NoTemporaryBeforeTheDumpHasArrivedAndAnIgnoredHangUpStaysIgnored) {
    const std::string file = dir.file("out.bin");
    for (const bool killed : {true, false}) {
        // The delay holds the answer back, so the signal lands after the command was sent and
        // before the bytes have arrived.
        start_sim({"--delay", "300"});
        write_file(file, "keep");
        // run.out and run.err appear after the first listing is taken; leaving them out keeps the
        // comparison to what the tool itself creates.
        const auto ours = [&] {
            auto found = names(dir.path());
            found.erase(
                std::remove_if(found.begin(), found.end(),
                               [](const std::string& name) { return name.rfind("run.", 0) == 0; }),
                found.end());
            return found;
        };
        const auto before = ours();
        // An ignored signal stays ignored across exec, so the tool starts with SIGHUP ignored, as
        // under nohup. It must leave that setting alone when it sets up its own signal handling,
        // or the second pass would not exit with 0.
        std::vector<std::string> argv = {"sh", "-c", "trap '' HUP; exec \"$@\"", "sh"};
        const auto tool = tool_argv(BOARDREG_BIN);
        argv.insert(argv.end(), tool.begin(), tool.end());
        argv.insert(argv.end(), {"-d", sim->tty(), "dump", "-o", file, "0", "20"});
        background_run run(argv, dir.file("run.out"), dir.file("run.err"));
        // One frame on the line proves that the tool is past its start-up and is waiting for the
        // reply.
        ASSERT_TRUE(eventually([&] { return sim->frames().size() == 1; }));
        run.send(killed ? SIGKILL : SIGHUP);
        const process_end end = run.wait();
        if (killed) {
            EXPECT_EQ(end.signal, SIGKILL);
            EXPECT_EQ(read_file(file), "keep");
        } else {
            EXPECT_EQ(end.exit_status, 0) << read_file(dir.file("run.out"));
            // Nothing was loaded, and the emulator answers with zero bytes. The count is given
            // because a literal would end at the first zero.
            EXPECT_EQ(read_file(file), std::string(20, '\0'));
        }
        const auto after = ours();
        EXPECT_EQ(after, before) << (killed ? "killed" : "hung up");
    }
}

// The tool itself writing its dump: what a failed or stopped run leaves.
class dump_to_file : public board_test {
  protected:
    process_result boardreg(const std::vector<std::string>& args) const {
        return on_board(BOARDREG_BIN, args);
    }
    std::string file_of(const std::string& name, const std::vector<uint8_t>& content) const {
        const std::string path = dir.file(name);
        write_file(path, std::string(content.begin(), content.end()));
        return path;
    }
    const std::vector<uint8_t> block = [] {
        std::vector<uint8_t> data(2000);
        for (std::size_t i = 0; i < data.size(); ++i) {
            // The cast keeps the low eight bits: index 20 gives 261, stored as 5. Index 59 gives
            // 768, stored as 0, so the data also shows whether zero bytes survive.
            data[i] = static_cast<uint8_t>(i * 13 + 1);
        }
        return data;
    }();
    // Built from the range, so the zero bytes in the block do not cut the string short.
    std::string dumped() const { return std::string(block.begin(), block.end()); }

    // A board whose burst memory at 0 holds `block`, loaded in four chunks:
    // the dump's chunks are the fifth command on.
    void start_board(const std::vector<std::string>& faults) {
        start_sim(faults);
        ASSERT_EQ(boardreg({"load", "0", file_of("block.bin", block)}).exit_status, 0);
        // The fault numbers rest on this count: after four load commands, the dump's first chunk
        // is command 5 and its second is command 6, the one --fault-at 6 strikes.
        ASSERT_EQ(sim->frames().size(), 4U);
    }
    // The names in the scratch directory, to see that nothing was left behind.
    std::vector<std::string> names() const {
        std::vector<std::string> found;
        for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
            found.push_back(entry.path().filename().string());
        }
        std::sort(found.begin(), found.end());
        return found;
    }
};

TEST_F(dump_to_file, ReplacesARegularFileOnlyWhenTheWholeDumpIsThere) {
    struct target_case {
        const char* name;
        std::vector<std::string> faults; // strike the dump's second chunk
        std::string device;              // empty: the emulator
        int exit_status;
    };
    const std::vector<target_case> cases = {
        {"dump succeeds", {}, "", 0},
        {"a chunk is rejected", {"--fault-at", "6", "--letter", "k"}, "", 7},
        {"the board is unplugged", {"--fault-at", "6", "--hangup"}, "", 6},
        {"no such device", {}, "/nonexistent/ttyACM0", 3},
    };
    const std::string file = dir.file("out.bin");
    const std::string target = dir.file("target.bin");
    const std::string link = dir.file("link.bin");
    ASSERT_EQ(symlink("target.bin", link.c_str()), 0);
    for (const auto& c : cases) {
        for (const std::string& name : {file, link}) {
            const std::string what = std::string(c.name) + ", " + name;
            // Every pass gets a fresh simulator, so its command count starts again and the fault
            // strikes at the same place. This also writes block.bin, which is why the listing is
            // taken afterwards.
            start_board(c.faults);
            write_file(file, "keep");
            // Only out.bin gets this mode. In the passes through the link it is a bystander, and
            // the check below shows that it was left alone.
            chmod(file.c_str(), 0640);
            write_file(target, "keep");
            const auto before = names();
            std::vector<std::string> args{"dump", "-o", name, "0", "2000"};
            if (!c.device.empty()) {
                // The option has to stand before the subcommand, hence the insertion at the front.
                args.insert(args.begin(), {"-d", c.device});
            }
            const auto run = c.device.empty() ? boardreg(args) : run_tool(BOARDREG_BIN, args);
            const bool done = c.exit_status == 0;
            EXPECT_EQ(run.exit_status, c.exit_status) << what;
            // Reading through name follows the link, so the target's contents are checked in that
            // case. EXPECT_TRUE keeps 2000 binary bytes out of a failure message.
            EXPECT_TRUE(read_file(name) == (done ? dumped() : "keep")) << what;
            struct stat info {};
            ASSERT_EQ(lstat(link.c_str(), &info), 0);
            EXPECT_TRUE(S_ISLNK(info.st_mode)) << what;
            ASSERT_EQ(stat(file.c_str(), &info), 0);
            EXPECT_EQ(info.st_mode & 07777, 0640U) << what;
            EXPECT_EQ(names(), before) << what << ": a temporary was left behind";
        }
    }
}

TEST_F(dump_to_file, WritesAFifoOrADescriptorOnlyOnceTheDumpHasArrived) {
    start_board({});
    const std::string fifo = dir.file("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string from_fifo;
    // Opening a fifo for reading waits for a writer, so it needs a thread of its own while the
    // tool runs here. The result is read after the join, when the thread can no longer be writing
    // it.
    std::thread reader([&] { from_fifo = read_file(fifo); });
    const auto piped = boardreg({"dump", "-o", fifo, "0", "2000"});
    reader.join();
    EXPECT_EQ(piped.exit_status, 0);
    EXPECT_TRUE(from_fifo == dumped());

    const auto out = boardreg({"dump", "-o", "/dev/stdout", "0", "2000"});
    EXPECT_EQ(out.exit_status, 0);
    // Exact equality also proves that no message was mixed into the dump on standard output.
    EXPECT_TRUE(out.out == dumped());

    // A node of the test's own for the full device: a bug in dump -o must
    // never put the system's /dev/full at risk.
    if (geteuid() == 0) {
        const std::string full = dir.file("full");
        ASSERT_EQ(mknod(full.c_str(), S_IFCHR | 0600, makedev(1, 7)), 0);
        const auto filled = boardreg({"dump", "-o", full, "0", "2000"});
        EXPECT_EQ(filled.exit_status, 1);
        EXPECT_EQ(filled.err,
                  "ERROR: cannot write '" + full + "': No space left on device\n" + CLOSED);
        EXPECT_EQ(filled.out, "");
    }
}

TEST_F(dump_to_file, ASignalMidDumpLeavesTheTargetAsItWas) {
    // The long delay starts at the dump's second chunk, when part of the data is already there.
    // With -t 0 the tool sets no limit of its own, so the signal is what ends it.
    start_board({"--fault-at", "6", "--delay", "600000"});
    const std::string file = dir.file("out.bin");
    write_file(file, "keep");
    const auto before = names();
    std::vector<std::string> argv = tool_argv(BOARDREG_BIN);
    argv.insert(argv.end(), {"-d", sim->tty(), "-t", "0", "dump", "-o", file, "0", "2000"});
    const pid_t pid = spawn_process(argv, {});
    // Waits up to 500 times 10 ms, about five seconds, for the sixth command. Signalling earlier
    // could stop the tool before a chunk had arrived and would test less.
    for (int i = 0; i < 500 && sim->frames().size() < 6; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(sim->frames().size(), 6U); // the load, then the dump's two chunks
    kill(pid, SIGTERM);
    EXPECT_EQ(wait_process(pid, std::chrono::seconds(5)), -1); // ended by the signal
    EXPECT_EQ(read_file(file), "keep");
    EXPECT_EQ(names(), before);
}

} // namespace
