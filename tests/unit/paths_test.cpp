// SPDX-License-Identifier: MIT
// The room that opens names: the walk's rules for other users' links and
// directories, the terminal check by device number, the pseudo-file
// systems, and printable names. The rules' rows need root (to make other
// users' files); the uids have no account, so nothing of the system's is
// theirs.
#include "file_system_kind.hpp"
#include "path_refusal.hpp"
#include "printable_text.hpp"
#include "process.hpp"
#include "terminal_device.hpp"

#include "namespaces.hpp"
#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace boardlink;

namespace {

// The order of these two lines matters: BOB starts from ALICE + 1, so ALICE has to be set first.
// The rows about a third user mean something only while the two uids differ.
const uid_t ALICE = unused_uid(52301);   // who lays the traps
const uid_t BOB = unused_uid(ALICE + 1); // a third user
// The uid Linux shows by default for an owner that has no mapping in the current user namespace.
constexpr uid_t UNMAPPED = 65534;

// A temporary directory that lives as long as its object, so a test that stops at a failed ASSERT
// still cleans up. It cannot be copied, since two owners would each remove the same tree.
class scratch {
  public:
    scratch() {
        // mkdtemp writes the random letters over the six X in place, so it needs a writable buffer
        // of its own.
        std::string pattern = std::filesystem::temp_directory_path().string() + "/paths-XXXXXX";
        path_ = mkdtemp(pattern.data());
        // mkdtemp creates the directory with mode 0700. With 0755 other users can pass through it,
        // while its owner alone can add names.
        chmod(path_.c_str(), 0755);
    }
    // remove_all deletes a symbolic link itself and does not follow it, so links in the tree that
    // point back to its top neither loop nor reach outside.
    ~scratch() { std::filesystem::remove_all(path_); }
    scratch(const scratch&) = delete;
    scratch& operator=(const scratch&) = delete;
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

// lchown changes the link and not its target. With chown, making Alice's link to root's file would
// hand her that file, and the rows would test nothing. A failed ASSERT here returns from the
// helper alone; the calling test goes on.
void own(const std::string& path, uid_t uid) {
    ASSERT_EQ(lchown(path.c_str(), uid, uid), 0) << path;
}

void make_dir(const std::string& path, mode_t mode, uid_t uid) {
    ASSERT_EQ(mkdir(path.c_str(), mode), 0) << path;
    // mkdir's mode is cut by the umask: under 022, 0770 would become 0750 and 01777 would lose its
    // write bits for others. chmod sets the exact mode the rows depend on.
    ASSERT_EQ(chmod(path.c_str(), mode), 0) << path;
    own(path, uid);
}

void make_file(const std::string& path, uid_t uid) {
    // O_EXCL makes a name used twice in a fixture fail, instead of quietly changing the owner of
    // an earlier file.
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    ASSERT_GE(fd, 0) << path;
    close(fd);
    own(path, uid);
}

// The target is stored as given and is not checked. It may be relative, and is then read from the
// link's own directory, or it may name something that does not exist yet.
void make_link(const std::string& target, const std::string& path, uid_t uid) {
    ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0) << path;
    own(path, uid);
}

// Gives the empty string for a name resolved and vouched for, "only replaced" for one resolved
// without being vouched for, and otherwise the refusal's text. The text is copied into the
// returned string, so it outlives the local buffer.
std::string resolved(const std::string& path, path_last last = path_last::follow) {
    path_holder held;
    path_reason_text text{};
    const char* why = nullptr;
    if (!path_resolve_or_explain(path.c_str(), held.place, last, false, text, why)) {
        return why;
    }
    return held.place.vouched ? "" : "only replaced";
}

// The one-step resolve where it applies, the walk where it does not: the
// same answers either way.
std::string resolved_quickly(const std::string& path) {
    // errno is read after the resolve for the reason's text, so no call that could change it may
    // come between the two. This helper does not look at vouched and so cannot answer "only
    // replaced".
    path_holder held;
    const path_status status = path_resolve_quick(path.c_str(), held.place);
    path_reason_text text{};
    return status == path_status::resolved ? "" : path_reason(status, errno, text);
}

// Builds one tree with files, directories and links of root, Alice, Bob and the unmapped uid, then
// asks for names in it. The caller is root here, so root's files are the caller's own as well.
TEST(PathWalk, AnotherUsersLinksAndDirectoriesLeadOnlyToThatUsersFiles) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to make other users' files";
    }
    const scratch top;
    const std::string alice = top / "alice"; // Alice's own directory
    const std::string spool = top / "spool"; // root's, group-writable (root:G 1770)
    const std::string sticky = top / "sticky";
    make_dir(alice, 0755, ALICE);
    make_dir(spool, 0770, 0);
    // World-writable and sticky, like /tmp. In such a directory Linux's protected_symlinks rule
    // refuses a link whose owner is neither the follower nor the directory's owner. Alice's link
    // here is expected to get PATH_REFUSED_LINK, where her links in spool get the lead refusal.
    make_dir(sticky, 01777, 0);
    make_file(top / "roots", 0);
    make_file(alice + "/hers", ALICE);
    make_file(top / "bobs", BOB);
    make_file(top / "unmapped", UNMAPPED);
    make_dir(alice + "/rootdir", 0755, 0); // a directory root made in her tree
    make_file(alice + "/rootdir/file", 0); // under it: root's as before
    make_file(alice + "/earlier-dump", 0); // root's single-link file there
    // A hard link: the file stays root's but now has two names, and one of them is in Alice's
    // directory. earlier-dump is also root's file there, but with a single link. The rows expect
    // the first to be refused and the second to be accepted.
    ASSERT_EQ(link((top / "roots").c_str(), (alice + "/second-name").c_str()), 0);
    make_file(alice + "/bobs-file", BOB);
    make_link(top / "roots", alice + "/to-roots", ALICE);
    make_link("hers", alice + "/to-hers", ALICE);
    make_link(top / "roots", spool + "/out", ALICE);
    make_link(alice + "/hers", spool + "/to-hers", ALICE);
    // This target and the next do not exist. What counts is the directory the new file would be
    // made in: hers is accepted, root's is refused.
    make_link(alice + "/new", spool + "/to-her-new", ALICE);
    make_link(top / "new", spool + "/to-root-new", ALICE);
    make_link(top / "alice", spool + "/to-her-dir", ALICE);
    make_link(top / "spool", spool + "/to-root-dir", ALICE);
    make_link(top / "unmapped", top / "unmapped-link", UNMAPPED);
    // Read from Alice's directory, this climbs one level and reaches root's file at the top.
    make_link("../roots", alice + "/up", ALICE);
    make_link(alice + "/to-hers", spool + "/chain", ALICE);
    // The empty name gives the top directory with a trailing slash. So
    // spool/via-roots-link/alice/hers goes through Alice's link, then root's link, to the top and
    // down again to her file. It is refused although the file at the end is hers.
    make_link(top / "", alice + "/roots-link", 0); // root's link, in her directory
    make_link(alice + "/roots-link", spool + "/via-roots-link", ALICE);
    make_link(top / "roots", spool + "/roots-own", 0);
    make_link(alice + "/rootdir/file", sticky + "/theirs", ALICE);
    make_link(top / "roots", alice + "/bobs-link", BOB);
    own(alice + "/bobs-link", BOB);
    // Her 0777 directory holding a third user's, holding root's file: the
    // third user's directory is no entry of hers, whatever is inside it.
    make_dir(top / "open", 0777, ALICE);
    make_dir(top / "open/bobs-dir", 0755, BOB);
    make_file(top / "open/bobs-dir/roots", 0);
    make_link(top / "", spool + "/to-top", ALICE);
    const std::string lead = PATH_REFUSED_LEAD;
    const std::string entry = PATH_REFUSED_ENTRY;
    struct walk_case {
        const char* name;
        std::string path;
        path_last last;
        std::string expected; // "", "only replaced", or the refusal
    };
    // Two refusals are told apart. The lead text is for another user's link that goes to something
    // not that user's, such as spool/out to root's file. The entry text is for something in
    // another user's directory that is not vouched for there, such as Bob's file in Alice's. Bob's
    // link gets it even under path_last::replaced, and second-name under the same mode resolves
    // but is not vouched for. With as_itself the link spool/out is accepted, because its target
    // plays no part.
    const std::vector<walk_case> cases = {
        {"her link to root's file", spool + "/out", path_last::follow, lead},
        {"her link to her file", spool + "/to-hers", path_last::follow, ""},
        {"her link to a new name in her directory", spool + "/to-her-new", path_last::follow, ""},
        {"her link to a new name in root's directory", spool + "/to-root-new", path_last::follow,
         lead},
        {"her link to her directory, on the way", spool + "/to-her-dir/hers", path_last::follow,
         ""},
        {"her link to root's directory, on the way", spool + "/to-root-dir/out", path_last::follow,
         lead},
        {"her link to her link to her file", spool + "/chain", path_last::follow, ""},
        {"her link to root's link to root's directory, on the way",
         spool + "/via-roots-link/alice/hers", path_last::follow, lead},
        {"her relative link out of her directory", alice + "/up", path_last::follow, lead},
        {"root's link in a group spool", spool + "/roots-own", path_last::follow, ""},
        {"her link in a sticky directory", sticky + "/theirs", path_last::follow,
         PATH_REFUSED_LINK},
        {"the unmapped owner's link to its file", top / "unmapped-link", path_last::follow, lead},
        {"a second name of root's file in her directory", alice + "/second-name", path_last::follow,
         entry},
        {"... only replaced", alice + "/second-name", path_last::replaced, "only replaced"},
        {"a third user's file in her directory", alice + "/bobs-file", path_last::follow, entry},
        {"a third user's link in her directory", alice + "/bobs-link", path_last::replaced, entry},
        {"root's directory in her tree, and root's file in it", alice + "/rootdir/file",
         path_last::follow, ""},
        {"root's earlier single-link file in her directory", alice + "/earlier-dump",
         path_last::follow, ""},
        {"her own link to her file, in her directory", alice + "/to-hers", path_last::follow, ""},
        {"her link to root's file, in her directory", alice + "/to-roots", path_last::follow, lead},
        {"a link taken as itself", spool + "/out", path_last::as_itself, ""},
        {"root's file in a third user's directory in her open one", top / "open/bobs-dir/roots",
         path_last::follow, entry},
        {"her link to root's directory, on the way to root's file", spool + "/to-top/roots",
         path_last::follow, lead},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(resolved(c.path, c.last), c.expected) << c.name;
        // The one-step call has no parameter for how to take the last component, so only the rows
        // that follow it can be compared.
        if (c.last == path_last::follow) {
            EXPECT_EQ(resolved_quickly(c.path), c.expected) << c.name << ", in one step";
        }
    }
}

// In a bare chroot: no /proc to reopen through and no /sys to ask. A child
// of the test's, in a mount namespace of its own, unmounts both there.
TEST(PathWalk, WithoutProcOrSysTerminalsStillOpenAndOthersAreRefused) {
    if (const char* refusal = mount_namespace_refusal(); refusal != nullptr) {
        GTEST_SKIP() << refusal;
    }
    const pid_t child = fork();
    // The child reports by exit code, since a failed expectation recorded in its memory would
    // never reach the parent. It leaves by _exit so that the exit handlers and buffered output
    // inherited from the parent do not run a second time.
    if (child == 0) {
        const int master = posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
            _exit(10);
        }
        const std::string terminal = ptsname(master);
        // The steps must stay in this order. After unshare the mounts may still be shared with the
        // parent's namespace, and an unmount would spread there and take away the system's own
        // /proc. Making everything under "/" private stops that. MNT_DETACH lets the unmount
        // succeed while the file system is in use.
        if (unshare(CLONE_NEWNS) != 0 ||
            mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            // Where either is no mount point (a chroot), it is already missing.
            (umount2("/proc", MNT_DETACH) != 0 && errno != EINVAL) ||
            (umount2("/sys", MNT_DETACH) != 0 && errno != EINVAL)) {
            _exit(11);
        }
        path_holder held;
        if (path_resolve_quick(terminal.c_str(), held.place) != path_status::resolved) {
            _exit(12);
        }
        // The opened file is compared with what was recorded at the resolve, which shows that the
        // open without /proc reached the same file.
        const int fd = path_open(held.place, O_RDWR | O_NONBLOCK);
        struct stat opened {};
        if (fd < 0 || fstat(fd, &opened) != 0 || !path_same_file(opened, held.place.info)) {
            _exit(13);
        }
        // The numbers alone must decide here: the pseudo-terminal's own and 166:0 are accepted,
        // 240:0 is refused.
        if (path_terminal_refusal(held.place.info.st_rdev) != nullptr ||
            path_terminal_refusal(makedev(240, 0)) == nullptr ||
            path_terminal_refusal(makedev(166, 0)) != nullptr) {
            _exit(14);
        }
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "10: no pty, 11: no namespace, 12: not resolved, 13: not "
                                         "opened, 14: the terminal check";
}

// The links belong to whoever runs the test, so this one needs no root.
TEST(PathWalk, TheCallersOwnLinksAreFollowedAnywhere) {
    const scratch top;
    make_file(top / "file", geteuid());
    ASSERT_EQ(symlink((top / "file").c_str(), (top / "mine").c_str()), 0);
    ASSERT_EQ(symlink("mine", (top / "mine-again").c_str()), 0);
    EXPECT_EQ(resolved(top / "mine-again"), "");
    // A trailing slash asks for a directory, and the two links end at a regular file.
    EXPECT_EQ(resolved(top / "mine/"), "Not a directory");
}

// No device is opened: the check is given made-up numbers and small imitation /sys and /proc
// trees, so neither hardware nor root is needed.
TEST(TerminalDevice, IsToldByItsNumberBeforeAnyOpen) {
    const scratch roots;
    const std::string sys = roots / "sys";
    const std::string proc = roots / "proc";
    const std::string bare = roots / "bare";
    std::filesystem::create_directories(sys + "/dev/char/166:0");
    std::filesystem::create_directories(sys + "/dev/char/1:3");
    std::filesystem::create_directories(sys + "/class/tty");
    std::filesystem::create_directories(sys + "/class/mem");
    // As in sysfs, the last name in the subsystem link tells the device's class. Three levels up
    // from dev/char/166:0 is the root of the imitation /sys, so the link ends in class/tty.
    ASSERT_EQ(symlink("../../../class/tty", (sys + "/dev/char/166:0/subsystem").c_str()), 0);
    ASSERT_EQ(symlink("../../../class/mem", (sys + "/dev/char/1:3/subsystem").c_str()), 0);
    std::filesystem::create_directories(proc + "/tty");
    {
        FILE* drivers = fopen((proc + "/tty/drivers").c_str(), "w");
        ASSERT_NE(drivers, nullptr);
        // The columns are the driver, its device name, the major number, the minor or range of
        // minors, and the type. One line has a single minor and no range, so that both forms are
        // read.
        fputs("/dev/tty             /dev/tty        5       0 system:/dev/tty\n"
              "g_serial             /dev/ttyGS    239 0-3 serial\n"
              "acm                  /dev/ttyACM   166 0-255 serial\n",
              drivers);
        fclose(drivers);
    }
    // An empty directory stands for a /sys or /proc that is not mounted.
    std::filesystem::create_directories(bare);
    const char* terminal = nullptr;
    // The table below keeps pointers into these two strings, so they must outlive it. A null
    // pointer there means that the device is accepted.
    const std::string not_terminal = "not a terminal";
    const std::string cannot_tell =
        "not a known terminal (neither /sys nor /proc is mounted to tell)";
    struct device_case {
        const char* name;
        dev_t device;
        std::string sys_root, proc_root;
        const char* expected;
    };
    // The pair of roots picks the source of the answer: sys for sysfs, bare with proc for the
    // drivers list, bare twice for neither. For the range 0-3 of major 239, minors 0, 2 and 3 are
    // accepted and 4 is not. With both roots bare, 188:3 is still accepted, while 239:2 gets the
    // answer that nothing is there to tell.
    const std::vector<device_case> cases = {
        {"a pseudo-terminal, without looking", makedev(136, 4), bare, bare, terminal},
        {"ttyACM0 in sysfs", makedev(166, 0), sys, proc, terminal},
        {"/dev/null in sysfs", makedev(1, 3), sys, proc, not_terminal.c_str()},
        {"a number sysfs does not know", makedev(240, 0), sys, proc, not_terminal.c_str()},
        {"a gadget's port from /proc", makedev(239, 2), bare, proc, terminal},
        {"the last of the gadget's ports", makedev(239, 3), bare, proc, terminal},
        {"the first of the gadget's ports", makedev(239, 0), bare, proc, terminal},
        {"past the gadget's range", makedev(239, 4), bare, proc, not_terminal.c_str()},
        {"/dev/tty's single minor", makedev(5, 0), bare, proc, terminal},
        {"beside /dev/tty's single minor", makedev(5, 1), bare, proc, not_terminal.c_str()},
        {"/dev/null from /proc", makedev(1, 3), bare, proc, not_terminal.c_str()},
        {"ttyUSB3 in a bare chroot", makedev(188, 3), bare, bare, terminal},
        {"/dev/null in a bare chroot", makedev(1, 3), bare, bare, cannot_tell.c_str()},
        {"a gadget's port in a bare chroot", makedev(239, 2), bare, bare, cannot_tell.c_str()},
    };
    for (const auto& c : cases) {
        const char* got = path_terminal_refusal(c.device, c.sys_root.c_str(), c.proc_root.c_str());
        // Null becomes the word "terminal" before the comparison, because a std::string cannot be
        // built from a null pointer.
        EXPECT_EQ(got == nullptr ? std::string("terminal") : std::string(got),
                  c.expected == nullptr ? std::string("terminal") : std::string(c.expected))
            << c.name;
    }
}

// A program with no controlling terminal (a service, cron) that opens the
// board must not get it as one, by either way a name is resolved: an
// unplug would then end it with SIGHUP.
TEST(PathOpen, ATerminalNeverBecomesTheCallersControllingTerminal) {
    // The master stays open until both children are done, since closing it would hang up the
    // terminal they open.
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const std::string terminal = ptsname(master);
    const scratch top;
    ASSERT_EQ(symlink(terminal.c_str(), (top / "board").c_str()), 0);
    for (const std::string& path : {terminal, top / "board"}) { // in one step, and walked
        const pid_t child = fork();
        if (child == 0) {
            path_holder held;
            // setsid makes the child a session leader with no controlling terminal, the state in
            // which opening a terminal without O_NOCTTY would make it the controlling one. Without
            // this step the test would pass whatever path_open did.
            if (setsid() < 0 ||
                path_resolve_quick(path.c_str(), held.place) != path_status::resolved) {
                _exit(2);
            }
            // O_NOCTTY is left out of these flags on purpose of the check: path_open itself has to
            // keep the terminal from being taken.
            const int fd = path_open(held.place, O_RDWR | O_NONBLOCK);
            if (fd < 0) {
                _exit(3);
            }
            // /dev/tty opens only for a process that has a controlling terminal, so a successful
            // open is the failure, code 1. Codes 2 and 3 mean that the check was not reached.
            _exit(open("/dev/tty", O_RDWR | O_NOCTTY) >= 0 ? 1 : 0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status)) << path;
        EXPECT_EQ(WEXITSTATUS(status), 0) << path << ": it became the controlling terminal";
    }
    close(master);
}

TEST(FileSystemKind, TellsTheKernelsControlsFromFiles) {
    const int status = open("/proc/self/status", O_RDONLY);
    ASSERT_GE(status, 0);
    EXPECT_STREQ(path_pseudo_file_system(status), "proc");
    close(status);
    const int folder = open(std::filesystem::temp_directory_path().c_str(), O_RDONLY);
    ASSERT_GE(folder, 0);
    EXPECT_EQ(path_pseudo_file_system(folder), nullptr);
    close(folder);
    // Every pseudo-file system mounted here, by the kernel's own name of it.
    const std::vector<std::string> pseudo = {"proc",    "sysfs",   "cgroup",     "cgroup2",
                                             "debugfs", "tracefs", "securityfs", "configfs",
                                             "bpf",     "pstore",  "fusectl"};
    std::ifstream mounts("/proc/self/mounts");
    std::string device, where, type, rest;
    int seen = 0;
    // The three reads take the device, the mount point and the type; getline drops the rest of the
    // line so that the next round starts on a new mount. Spaces inside a mount point are written
    // as \040 there and do not split it.
    while (mounts >> device >> where >> type && std::getline(mounts, rest)) {
        if (std::find(pseudo.begin(), pseudo.end(), type) == pseudo.end()) {
            continue;
        }
        const int root = open(where.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (root < 0) {
            continue; // not ours to open (a namespace's hidden mount)
        }
        const char* told = path_pseudo_file_system(root);
        // A null answer is turned into "(none)", so that it shows as an ordinary mismatch with the
        // type.
        EXPECT_EQ(told != nullptr ? told : "(none)", type) << where;
        close(root);
        ++seen;
    }
    // Without this, a run in which every mount was skipped would pass with nothing compared.
    EXPECT_GT(seen, 0);
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    EXPECT_EQ(path_pseudo_file_system(ends[1]), nullptr); // dump -o >(xxd)
    close(ends[0]);
    close(ends[1]);
}

// An escape is a backslash and three octal digits: ESC, 0x1b, becomes \033, and the backslash
// itself, 0x5c, becomes \134.
TEST(PrintableText, EscapesControlsAndKeepsText) {
    struct text_case {
        const char* text;
        const char* shown;
    };
    // The bytes 0x80 to 0x9f are C1 controls when they stand alone but also occur inside valid
    // UTF-8. In the euro sign, e2 82 ac, the 82 is kept; in the cut form, e2 82, it becomes \202
    // while e2 stays. The csi row is written as two literals because \x9b followed by 2 would be
    // read as one longer hex escape.
    const std::vector<text_case> cases = {
        {"/dev/ttyACM0", "/dev/ttyACM0"},
        {"a name with spaces", "a name with spaces"},
        {"\033]0;T\a", "\\033]0;T\\007"},
        {"back\\slash", "back\\134slash"}, // so that the text \033 never looks like ESC
        {"del\x7f", "del\\177"},
        {"\xc3\xa9t\xc3\xa9", "\xc3\xa9t\xc3\xa9"}, // UTF-8 passes
        {"\xe2\x82\xac 5", "\xe2\x82\xac 5"},
        {"csi\x9b"
         "2J",
         "csi\\2332J"},                                    // a lone C1 byte
        {"utf8 csi\xc2\x9b", "utf8 csi\\302\\233"},        // a C1 control as UTF-8
        {"apc end\xc2\x9f", "apc end\\302\\237"},          // U+009F, the last C1 control
        {"nbsp\xc2\xa0", "nbsp\xc2\xa0"},                  // U+00A0, the first that is not
        {"overlong esc\xc0\x9b", "overlong esc\xc0\\233"}, // overlong forms are no UTF-8
        {"overlong csi\xe0\x82\x9b", "overlong csi\xe0\\202\\233"},
        {"overlong nul\xc0\x80", "overlong nul\xc0\\200"},
        {"cut \xe2\x82", "cut \xe2\\202"},        // not UTF-8: 0x82 is a C1 byte
        {"latin1 \xe9t\xe9", "latin1 \xe9t\xe9"}, // not UTF-8, not C1: as it is
    };
    for (const auto& c : cases) {
        EXPECT_STREQ(printable_name(c.text).c_str(), c.shown) << c.shown;
    }
    // Six bytes hold "ab" and the closing null with three to spare, but the escape for ESC needs
    // four. The copy ends there, and "cd" is not moved up into the free room.
    std::array<char, 6> small{};
    printable_copy("ab\033cd", small.data(), small.size());
    EXPECT_STREQ(small.data(), "ab"); // never half an escape
}

} // namespace

namespace {

// Names as the kernel takes them: a component of 255 bytes, doubled and
// trailing slashes, "." on the way.
TEST(PathWalk, TakesNamesAsTheKernelDoes) {
    const scratch top;
    const std::string longest(NAME_MAX, 'n');
    make_file(top / longest, geteuid());
    ASSERT_EQ(mkdir((top / "dir").c_str(), 0755), 0);
    make_file(top / "dir/board", geteuid());
    // A chain of the caller's links: through 40 the kernel goes, not 41.
    ASSERT_EQ(symlink("dir/board", (top / "link0").c_str()), 0);
    // Each link names the one before it, so link39 takes 40 links to reach the file, 39 down to 0,
    // and link40 takes 41.
    for (int i = 1; i <= 40; ++i) {
        const std::string name = "link" + std::to_string(i);
        ASSERT_EQ(symlink(("link" + std::to_string(i - 1)).c_str(), (top / name).c_str()), 0);
    }
    struct name_case {
        std::string path;
        std::string expected;
    };
    const std::vector<name_case> cases = {
        {top / longest, ""},
        {top / (longest + "n"), "File name too long"},
        {top / "dir//board", ""},
        {top / "dir///board", ""},
        {top / "link39", ""}, // 40 links followed
        {top / "link40", "Too many levels of symbolic links"},
        {top / "dir/./board", ""},
        {top / "dir/../dir/board", ""},
        {top / "dir/board/", "Not a directory"},
        {top / "missing/board", "No such file or directory"},
    };
    for (const auto& c : cases) {
        path_holder held;
        path_reason_text text{};
        const char* why = nullptr;
        const bool found =
            path_resolve_or_explain(c.path.c_str(), held.place, path_last::follow, true, text, why);
        EXPECT_EQ(found ? std::string() : std::string(why), c.expected) << c.path;
        // Rows through a link are left out, because the last part of their path is the link's name
        // and not the file's. In the others the text after the last slash is the expected name,
        // "board" for dir///board.
        if (found && c.path.find("link") == std::string::npos) {
            EXPECT_STREQ(held.place.name.data(), c.path.substr(c.path.rfind('/') + 1).c_str());
        }
        // The kernel's own verdict on the same name.
        const int opened = open(c.path.c_str(), O_PATH | O_CLOEXEC);
        // O_PATH looks the name up, following links, without opening the file for reading or
        // writing, so the two verdicts differ only if the name is taken differently.
        EXPECT_EQ(opened >= 0, found) << c.path;
        if (opened >= 0) {
            close(opened);
        }
    }
}

} // namespace
