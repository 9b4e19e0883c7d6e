// SPDX-License-Identifier: MIT
// Every answer is drained by the run that asked for it: a run that refuses
// an answer waits for its own, every signal that ends a run settles the line
// first, and an answer that no command of a run asked for fails the run
// instead of shifting it. Only a stray answer of exactly the length the
// next command expects, later than every bound, can still pass.
#include "board_fixture.hpp"
#include "random_block.hpp"
#include "stop_signals.hpp"
#include <boardlink/link.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <sys/wait.h>

#include "namespaces.hpp"
#include <csignal>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

using std::chrono::milliseconds;

class owed_answers : public board_test {
  protected:
    void SetUp() override {
        // SIGQUIT, SIGXCPU and the like end a run with a core dump: none here.
        const rlimit no_core{0, 0};
        setrlimit(RLIMIT_CORE, &no_core);
    }
    std::vector<std::string> tool(const char* binary, std::vector<std::string> args) const {
        std::vector<std::string> argv = tool_argv(binary);
        argv.insert(argv.end(), {"-d", sim->tty()});
        argv.insert(argv.end(), args.begin(), args.end());
        return argv;
    }
    process_result boardreg(const std::vector<std::string>& args) const {
        return run_process(tool(BOARDREG_BIN, args));
    }
    std::unique_ptr<background_run> start(const std::vector<std::string>& argv) const {
        return std::make_unique<background_run>(argv, dir.file("bg.out"), dir.file("bg.err"));
    }
    bool frames_reach(std::size_t count) const {
        return eventually([&] { return sim->frames().size() >= count; });
    }
    std::string file_of(const std::string& name, const std::string& content) const {
        write_file(dir.file(name), content);
        return dir.file(name);
    }
    static std::string first_line(const std::string& text) {
        return text.substr(0, text.find('\n'));
    }
};

// A killed run's answer is taken by the next run for its own; that run
// refuses it (by its length, its status, its lack of a value), and must then
// wait for its own answer, or a later run takes that one: a burst's bytes
// for the board's settings, one register's value for another's.
TEST_F(owed_answers, ARunThatRefusesAnAnswerWaitsForItsOwn) {
    struct refusal_case {
        const char* name;
        std::vector<std::string> faults;   // beside a 300 ms delay on every answer
        std::vector<std::string> killed;   // answered after the kill
        std::vector<std::string> refusing; // takes the killed run's answer
        std::string reason;                // why it refuses it
    };
    const std::vector<refusal_case> cases = {
        {"by its length",
         {},
         {"get", "0x10"},
         {"-t", "3000", "dump", "-o", "-", "0x20", "4"},
         "the answer carries 1 of the 4 bytes asked for"},
        {"by its status",
         {"--status", "0"},
         {"-i", "get", "0x10"},
         {"-t", "3000", "get", "0x11"},
         "status 0"},
        {"for want of a value",
         {},
         {"set", "0x12", "0x33"},
         {"-t", "3000", "get", "0x11"},
         "the answer carries no register value"},
    };
    for (const auto& c : cases) {
        for (const char* reader : {"boardset", "get"}) {
            if (!c.faults.empty() && std::string(reader) == "boardset") {
                continue; // boardset refuses every answer of status 0 by design
            }
            const std::string what = std::string(c.name) + ", then " + reader;
            write_file(dir.file("flash"), std::string("\x01\x00\x01\x00", 4));
            std::vector<std::string> faults = {"--flash", dir.file("flash"), "--delay", "300"};
            faults.insert(faults.end(), c.faults.begin(), c.faults.end());
            start_sim(faults);
            const std::string block = file_of("block", "\xc0\xff\xee\x07");
            ASSERT_EQ(boardreg({"-i", "-t", "3000", "load", "0x20", block}).exit_status, 0);
            ASSERT_EQ(boardreg({"-i", "-t", "3000", "set", "0x10", "0x5a"}).exit_status, 0);
            ASSERT_EQ(boardreg({"-i", "-t", "3000", "set", "0x11", "0x77"}).exit_status, 0);
            const std::size_t before = sim->frames().size();
            const auto killed = start(tool(BOARDREG_BIN, c.killed));
            ASSERT_TRUE(frames_reach(before + 1)) << what;
            killed->send(SIGKILL);
            killed->wait();
            const auto refusing = boardreg(c.refusing);
            EXPECT_EQ(refusing.exit_status, 7) << what;
            EXPECT_NE(refusing.err.find(": " + c.reason + "\n"), std::string::npos)
                << what << ": " << refusing.err;
            if (std::string(reader) == "boardset") {
                const auto read = run_process(tool(BOARDSET_BIN, {}));
                EXPECT_EQ(read.exit_status, 0) << what;
                EXPECT_EQ(read.out,
                          "datavalid: 1\nant: 0\nled select: 1\nled function: 0\n" + CLOSED)
                    << what;
            } else {
                const auto get = boardreg({"-i", "-t", "3000", "get", "0x10"});
                EXPECT_EQ(get.exit_status, 0) << what;
                EXPECT_EQ(get.out, "0x5a\n") << what;
            }
        }
    }
}

// Each signal that ends a process, during a register read and during a
// dump: the line is settled, the run ends by that signal, and the next run
// gets its own answer.
TEST_F(owed_answers, EverySignalThatEndsARunSettlesTheLineFirst) {
    const std::vector<uint8_t> block = random_block(1800, 5);
    const std::string data = file_of("data", std::string(block.begin(), block.end()));
    for (const int signal :
         {SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGPIPE, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF}) {
        for (const bool dump : {false, true}) {
            const std::string what = std::string(strsignal(signal)) + (dump ? ", dump" : ", get");
            start_sim({"--delay", "100"});
            ASSERT_EQ(boardreg({"set", "1", "0x11"}).exit_status, 0);
            ASSERT_EQ(boardreg({"set", "2", "0x22"}).exit_status, 0);
            ASSERT_EQ(boardreg({"load", "0x40", data}).exit_status, 0);
            const std::size_t before = sim->frames().size();
            const auto run = start(
                tool(BOARDREG_BIN,
                     dump ? std::vector<std::string>{"dump", "-o", dir.file("out"), "0x40", "1800"}
                          : std::vector<std::string>{"get", "1"}));
            ASSERT_TRUE(frames_reach(before + 1)) << what;
            run->send(signal);
            const process_end end = run->wait();
            EXPECT_EQ(end.signal, signal) << what;
            EXPECT_NE(read_file(dir.file("bg.err")).find(CLOSED), std::string::npos) << what;
            const auto next = boardreg({"get", "2"});
            EXPECT_EQ(next.out, "0x22\n") << what;
            const auto again = boardreg({"dump", "-o", dir.file("again"), "0x40", "1800"});
            EXPECT_EQ(again.exit_status, 0) << what;
            EXPECT_EQ(read_file(dir.file("again")), std::string(block.begin(), block.end()))
                << what;
        }
    }
}

std::vector<int> caught_signals() {
    const tool_signal_list list = tool_stop_signal_list();
    return {list.signals.begin(), list.signals.begin() + list.count};
}

// Whether `signal` at its default ends a process: tried on a child.
bool default_ends_a_process(int signal) {
    const pid_t child = fork();
    if (child == 0) {
        const rlimit no_core{0, 0};
        setrlimit(RLIMIT_CORE, &no_core);
        ::signal(signal, SIG_DFL);
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, signal);
        sigprocmask(SIG_UNBLOCK, &set, nullptr);
        raise(signal);
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, WUNTRACED); // TSTP, TTIN and TTOU stop it
    if (WIFSTOPPED(status)) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        return false;
    }
    return WIFSIGNALED(status);
}

// Whether a handler for `signal` runs here: qemu-user cannot deliver the
// last real-time signals to its guest (it keeps their host numbers for
// itself), so a cross build's tests skip those.
void deliverable_handler(int /*signal*/) {
    _exit(42);
}
bool deliverable(int signal) {
    const pid_t child = fork();
    if (child == 0) {
        struct sigaction action {};
        action.sa_handler = deliverable_handler;
        sigemptyset(&action.sa_mask);
        if (sigaction(signal, &action, nullptr) != 0) {
            _exit(1);
        }
        raise(signal);
        _exit(2);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 42;
}

// The tools' list holds every asynchronous signal whose default ends a
// process, as this kernel and C library have them, and the page on sharing
// a board names each.
TEST(stop_signal_list, HoldsEverySignalWhoseDefaultEndsAProcess) {
    const std::vector<int> caught = caught_signals();
    const std::vector<int> left_alone = {SIGKILL, SIGSTOP, SIGSEGV, SIGBUS, SIGFPE,
                                         SIGILL,  SIGABRT, SIGTRAP, SIGSYS};
    for (int signal = 1; signal <= SIGRTMAX; ++signal) {
        if ((signal > SIGSYS && signal < SIGRTMIN) || !deliverable(signal)) {
            continue; // the C library's own, for its threads; or none here
        }
        const bool listed = std::find(caught.begin(), caught.end(), signal) != caught.end();
        const bool alone =
            std::find(left_alone.begin(), left_alone.end(), signal) != left_alone.end();
        if (!alone && default_ends_a_process(signal)) {
            EXPECT_TRUE(listed) << strsignal(signal) << " ends a process and is not caught";
        } else {
            EXPECT_FALSE(listed) << strsignal(signal) << " is caught, and must not be";
        }
    }
    std::ifstream page(SOURCE_DIR "/doc/sharing.md");
    std::stringstream text;
    text << page.rdbuf();
    std::string flowing = text.str();
    std::replace(flowing.begin(), flowing.end(), '\n', ' ');
    for (const int signal : caught) {
        if (signal >= SIGRTMIN) {
            continue;
        }
        const std::string name = std::string("SIG") + sigabbrev_np(signal);
        const bool named = flowing.find(name + ",") != std::string::npos ||
                           flowing.find(name + " ") != std::string::npos;
        EXPECT_TRUE(named) << name << " is not on the page";
    }
    EXPECT_NE(flowing.find("from SIGRTMIN to SIGRTMAX"), std::string::npos);
}

// Every caught signal, during a register read on a slow board: the run ends
// by it, and the next run gets its own register's value, not the one the
// stopped run asked for.
TEST_F(owed_answers, EveryCaughtSignalLeavesTheNextRunItsOwnAnswer) {
    start_sim({"--delay", "150"});
    ASSERT_EQ(boardreg({"set", "1", "0x11"}).exit_status, 0);
    ASSERT_EQ(boardreg({"set", "2", "0x22"}).exit_status, 0);
    for (const int signal : caught_signals()) {
        if (!deliverable(signal)) {
            continue; // see deliverable
        }
        const std::string what = strsignal(signal);
        const std::size_t before = sim->frames().size();
        const auto run = start(tool(BOARDREG_BIN, {"get", "1"}));
        ASSERT_TRUE(frames_reach(before + 1)) << what;
        run->send(signal);
        EXPECT_EQ(run->wait().signal, signal) << what;
        const auto next = boardreg({"get", "2"});
        EXPECT_EQ(next.out, "0x22\n") << what;
    }
}

// A stopped run sent its command: boardset says nothing failed, closes the
// link and dies of the signal.
TEST_F(owed_answers, AStoppedBoardsetDoesNotSayItsSendFailed) {
    // The read, then the write, is the command the board never answers.
    for (const char* silent_at : {"1", "2"}) {
        start_sim({"--settings", "1,0,0,0", "--fault-at", silent_at, "--silent"});
        const auto run = start(tool(BOARDSET_BIN, {"-w", "1,1,1"}));
        ASSERT_TRUE(frames_reach(std::stoul(silent_at))) << silent_at;
        run->send(SIGTERM);
        EXPECT_EQ(run->wait().signal, SIGTERM) << silent_at;
        EXPECT_EQ(read_file(dir.file("bg.out")), CLOSED) << silent_at;
    }
}

// A killed dump's late answer, 900 bytes that begin as a settings block
// would: the settings read (and the read of a -w) and a register write
// each refuse it by its length, wait for their own, and the next run is
// served as if nothing had happened.
TEST_F(owed_answers, AStaleBurstAnswerIsNeitherASettingsBlockNorAWritesAnswer) {
    struct stale_case {
        const char* name;
        const char* binary;
        std::vector<std::string> args;
        int status;
        std::string said; // a line of its output, or its error
    };
    const std::vector<stale_case> cases = {
        {"a settings read", BOARDSET_BIN, {}, 255, "ERROR: FAIL TO SEND COMMAND\n"},
        {"the read of a write",
         BOARDSET_BIN,
         {"-w", "7,8,9"},
         255,
         "ERROR: FAIL TO SEND COMMAND\n"},
        {"a register write",
         BOARDREG_BIN,
         {"-t", "3000", "set", "2", "0x44"},
         7,
         "the answer carries 900 bytes, where a write's carries none"},
    };
    std::string block(900, '\0');
    block.replace(0, 4, std::string("\x01\x07\x08\x09", 4));
    const std::string data = file_of("data", block);
    for (const auto& c : cases) {
        write_file(dir.file("flash"), std::string("\x01\x00\x01\x00", 4));
        start_sim({"--flash", dir.file("flash"), "--delay", "300"});
        ASSERT_EQ(boardreg({"-t", "3000", "load", "0x40", data}).exit_status, 0);
        const std::size_t before = sim->frames().size();
        const auto killed = start(tool(BOARDREG_BIN, {"dump", "0x40", "900"}));
        ASSERT_TRUE(frames_reach(before + 1)) << c.name;
        killed->send(SIGKILL);
        killed->wait();
        const auto refusing = run_process(tool(c.binary, c.args));
        EXPECT_EQ(refusing.exit_status, c.status) << c.name;
        EXPECT_NE((refusing.out + refusing.err).find(c.said), std::string::npos)
            << c.name << ": " << refusing.out << refusing.err;
        EXPECT_EQ(sim->frames().size(), before + 2) << c.name << ": nothing more is sent";
        const auto read = run_process(tool(BOARDSET_BIN, {}));
        EXPECT_EQ(read.out, "datavalid: 1\nant: 0\nled select: 1\nled function: 0\n" + CLOSED)
            << c.name;
        if (std::string(c.binary) == BOARDREG_BIN) {
            EXPECT_EQ(boardreg({"-t", "3000", "get", "2"}).out, "0x44\n") << c.name;
        }
    }
}

// One chunk's answer comes twice, the copy a moment late: whether it comes
// in one read with the next chunk's answer, before the next command, or
// after it (the next chunk then takes the copy, and the last answer comes
// after the run), the dump fails and writes nothing, never shifted data.
TEST_F(owed_answers, ALateCopyOfAChunksAnswerNeverShiftsADump) {
    const std::vector<uint8_t> block = random_block(2700, 11);
    const std::string data = file_of("data", std::string(block.begin(), block.end()));
    struct copy_case {
        const char* late_ms;
        const char* chunk; // the dump's command it strikes
    };
    for (const auto& c :
         {copy_case{"2", "2"}, copy_case{"20", "2"}, copy_case{"2", "1"}, copy_case{"0", "2"}}) {
        const std::string what = std::string("copy ") + c.late_ms + " ms late, chunk " + c.chunk;
        // The load's five chunks are commands 1 to 5; the dump's three follow.
        start_sim({"--fault-at", std::to_string(std::stoi(c.chunk) + 5), "--late", c.late_ms});
        ASSERT_EQ(boardreg({"load", "0x40", data}).exit_status, 0);
        write_file(dir.file("out"), "keep");
        const auto dump = boardreg({"dump", "-o", dir.file("out"), "0x40", "2700"});
        EXPECT_EQ(dump.exit_status, 7) << what << ": " << dump.err;
        EXPECT_NE(dump.err.find("an answer that no command asked for"), std::string::npos)
            << what << ": " << dump.err;
        EXPECT_EQ(read_file(dir.file("out")), "keep") << what;
        const auto again = boardreg({"dump", "-o", dir.file("out"), "0x40", "2700"});
        EXPECT_EQ(again.exit_status, 0) << what;
        EXPECT_EQ(read_file(dir.file("out")), std::string(block.begin(), block.end())) << what;
    }
}

// A board that pads every answer to a fixed size is refused unless the
// tools are told it pads; then it is served as before.
TEST_F(owed_answers, APaddingBoardIsServedOnlyWhenTheToolsAreTold) {
    struct padded_case {
        const char* name;
        std::vector<std::string> argv; // before the tool's own arguments
        const char* binary;
        std::vector<std::string> args;
        int status;
    };
    const std::vector<std::string> told_boardset = {"env", "BOARDSET_PADDED_ANSWERS=1"};
    const std::vector<padded_case> cases = {
        {"a settings read", {}, BOARDSET_BIN, {}, 255},
        {"a settings write", {}, BOARDSET_BIN, {"-w", "1,1,1"}, 255},
        {"a register write", {}, BOARDREG_BIN, {"set", "1", "2"}, 7},
        {"a load", {}, BOARDREG_BIN, {"load", "0", "DATA"}, 7},
        {"a settings read, told", told_boardset, BOARDSET_BIN, {}, 0},
        {"a settings write, told", told_boardset, BOARDSET_BIN, {"-w", "1,1,1"}, 0},
        {"a register write, told", {}, BOARDREG_BIN, {"--padded-answers", "set", "1", "2"}, 0},
        {"a load, told", {}, BOARDREG_BIN, {"--padded-answers", "load", "0", "DATA"}, 0},
        // A read's length is its own, whatever the tools are told.
        {"a register read, told", {}, BOARDREG_BIN, {"--padded-answers", "get", "1"}, 7},
    };
    const std::string data = file_of("data", std::string(1500, '\x33'));
    for (const auto& c : cases) {
        start_sim({"--settings", "1,0,0,0", "--pad", "16"});
        std::vector<std::string> argv = c.argv;
        auto tool_args = c.args;
        std::replace(tool_args.begin(), tool_args.end(), std::string("DATA"), data);
        const auto run_argv = tool(c.binary, tool_args);
        argv.insert(argv.end(), run_argv.begin(), run_argv.end());
        const auto run = run_process(argv);
        EXPECT_EQ(run.exit_status, c.status) << c.name << ": " << run.out << run.err;
    }
}

// boardset refuses the stale answer of a killed write (it carries no
// block), and waits for its own read's answer before the lock goes.
TEST_F(owed_answers, BoardsetWaitsForItsOwnAnswerAfterRefusingAStaleOne) {
    // Refused by the link for its length or, told the board pads its
    // answers, by boardset itself: it holds no block.
    for (const bool padded : {false, true}) {
        start_sim({"--settings", "1,0,1,0", "--delay", "300"});
        const auto killed = start(tool(BOARDSET_BIN, {"-w", "1,0,1"})); // its read is answered
        ASSERT_TRUE(frames_reach(2)); // the write is out, its answer 300 ms away
        killed->send(SIGKILL);
        killed->wait();
        std::vector<std::string> argv = {"env", padded ? "BOARDSET_PADDED_ANSWERS=1" : "X=0"};
        const auto boardset = tool(BOARDSET_BIN, {});
        argv.insert(argv.end(), boardset.begin(), boardset.end());
        const auto refused = run_process(argv);
        EXPECT_EQ(refused.exit_status, 255) << padded;
        EXPECT_NE(refused.out.find("ERROR: FAIL TO SEND COMMAND\n"), std::string::npos)
            << refused.out;
        // A register read would take the refused run's read answer, and refuse
        // it by its length.
        const auto get = boardreg({"get", "5"});
        EXPECT_EQ(get.exit_status, 0) << padded << ": " << get.err;
        EXPECT_EQ(get.out, "0x00\n") << padded;
        const auto read = run_process(tool(BOARDSET_BIN, {}));
        EXPECT_EQ(read.out, "datavalid: 1\nant: 1\nled select: 0\nled function: 1\n" + CLOSED)
            << padded;
    }
}

// A settings write the emulator cannot save (a full file system of the
// test's own, in a mount namespace of its own) is answered as failed, at
// once, and the block read back is the old one.
TEST_F(owed_answers, AWriteTheEmulatorCannotSaveIsAnsweredAsFailed) {
    if (const char* refusal = mount_namespace_refusal(true); refusal != nullptr) {
        GTEST_SKIP() << refusal;
    }
    const std::string disk = dir.file("disk");
    ASSERT_EQ(mkdir(disk.c_str(), 0755), 0);
    const std::string link = dir.file("board");
    std::vector<std::string> argv = {
        "unshare",
        "-m",
        "sh",
        "-c",
        "mount --make-rprivate / && mount -t tmpfs -o size=16k,mode=0755 tmpfs \"$0\" && "
        "printf '\\001\\000\\001\\000' >\"$0/flash\" && "
        "{ cat /dev/zero >\"$0/fill\" 2>/dev/null; true; } && exec \"$@\"",
        disk};
    const auto sim_argv = tool_argv(BOARDSIM_BIN);
    argv.insert(argv.end(), sim_argv.begin(), sim_argv.end());
    argv.insert(argv.end(), {"--link", link, "--flash", disk + "/flash"});
    background_run full(argv, dir.file("sim.out"), dir.file("sim.err"));
    ASSERT_TRUE(eventually([&] { return access(link.c_str(), F_OK) == 0; }))
        << read_file(dir.file("sim.err"));
    // The write as the link sends it, to see the answer's status (boardset
    // does not look at it).
    link_handle handle = nullptr;
    link_set_quiet(1);
    ASSERT_EQ(link_open(&handle, link.c_str()), 0);
    command_record write{};
    write.id = CMD_WRITE_SETTINGS;
    write.len_lsb = 3;
    write.payload[0] = 1;
    write.payload[1] = 1;
    write.payload[2] = 1;
    answer_record answer{};
    EXPECT_EQ(link_transact(handle, write, &answer), 0);
    EXPECT_EQ(answer.status, 0) << "a write the board could not keep answered as done";
    link_close(handle);
    link_set_quiet(0);
    EXPECT_NE(read_file(dir.file("sim.err"))
                  .find("cannot save " + disk +
                        "/flash: No space left on device; the write is answered as failed"),
              std::string::npos)
        << read_file(dir.file("sim.err"));
    std::vector<std::string> back = tool_argv(BOARDSET_BIN);
    back.insert(back.end(), {"-d", link});
    EXPECT_EQ(run_process(back).out,
              "datavalid: 1\nant: 0\nled select: 1\nled function: 0\n" + CLOSED);
    full.send(SIGTERM);
    full.wait();
}

// What must keep working: a late answer within the bound is drained; a
// stale answer of another run is dropped; a pipe that closes ends the run
// quietly by SIGPIPE; a load from a pipe that trickles is bounded per wait.
TEST_F(owed_answers, LateStaleAndPipedAnswersEndAsBefore) {
    start_sim({"--fault-at", "2", "--delay", "300"});
    ASSERT_EQ(boardreg({"set", "1", "0x11"}).exit_status, 0);
    const auto gave_up = boardreg({"-t", "100", "get", "1"}); // answered at 300 ms
    EXPECT_EQ(gave_up.exit_status, 5);
    EXPECT_EQ(boardreg({"get", "1"}).out, "0x11\n");

    // A second answer behind the set's, in the same read: the set's run
    // fails (which answer was its own cannot be told), and nothing of it
    // reaches the next run.
    start_sim({"--fault-at", "1", "--after", "c0720001012ac0"});
    EXPECT_EQ(boardreg({"set", "1", "0x11"}).exit_status, 7);
    EXPECT_EQ(boardreg({"get", "1"}).out, "0x11\n");

    // The reader is gone before the run writes: it ends by SIGPIPE, quietly.
    for (const std::vector<std::string>& piped :
         {std::vector<std::string>{"get", "1"}, {"dump", "-o", "-", "0", "4096"}}) {
        std::vector<std::string> argv = {
            "sh", "-c", "{ sleep 0.3; \"$@\"; echo \"status $?\" >&2; } | true", "sh"};
        const auto command = tool(BOARDREG_BIN, piped);
        argv.insert(argv.end(), command.begin(), command.end());
        const auto run = run_process(argv);
        EXPECT_EQ(run.err.find("ERROR"), std::string::npos) << piped[0] << ": " << run.err;
        EXPECT_NE(run.err.find("status 141"), std::string::npos) << piped[0] << ": " << run.err;
    }

    std::vector<std::string> argv = {
        "sh", "-c", "for i in 1 2 3 4 5 6 7 8; do printf $i; sleep 0.2; done | \"$@\"", "sh"};
    const auto load = tool(BOARDREG_BIN, {"-t", "1000", "load", "0x60", "-"});
    argv.insert(argv.end(), load.begin(), load.end());
    const auto trickled = run_process(argv);
    EXPECT_EQ(trickled.exit_status, 0) << trickled.err;
    // Each piece after the one before, in the order it came.
    EXPECT_EQ(sim->frames().back(), "61 00 08 60 31 32 33 34 35 36 37 38");
}

} // namespace
