// SPDX-License-Identifier: MIT
// boardset end to end: the real binary against boardsim on a pseudo-terminal.
#include "board_fixture.hpp"

#include <atomic>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <memory>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

// Help goes to standard error and is compared to the letter, so a change to the tool's text must
// be made here as well.
const std::string USAGE = "Available options:\n"
                          " -h print this help\n"
                          " -d <path> COM device to be used to access the concentrator board\n"
                          "            => default path: /dev/ttyACM0\n"
                          " -w <ant>,<led_select>,<led_tx>\n"
                          "  where <ant>        [0|1] internal(0) or external (1) antenna\n"
                          "        <led_select> [0|1] use LED_WWAN (0) or LED_WPAN (1)\n"
                          "        <led_tx>     [0|1] LED on TX (0) or via GPIO (1)\n"
                          " without -w parameter: Just print out the current values.\n";
// An option error prints this line in front of the usage text, while -h prints the usage alone.
// Both end with status 1.
const std::string OPTION_ERROR = "ERROR: argument parsing use -h option for help\n";
// A failed read and a failed write share this line. After a read, a second line names the device;
// after a write, the close note follows.
const std::string SEND_FAILED = "ERROR: FAIL TO SEND COMMAND\n";
// What boardset sends to read the settings. It comes first in every frame list expected below,
// since the tool reads the board before it decides whether to write.
const std::string READ_FRAME = "31 00 00 00";

// The arguments are in the order of the simulator's --settings: "1,1,0,1" is printed as
// settings_lines(1, 1, 0, 1). The -w option has no valid flag and takes only the last three.
std::string settings_lines(int valid, int ant, int select, int function) {
    return "datavalid: " + std::to_string(valid) + "\nant: " + std::to_string(ant) +
           "\nled select: " + std::to_string(select) +
           "\nled function: " + std::to_string(function) + "\n";
}

// Most tests start a simulator with a given settings block, run the tool once and compare its
// output, status and the recorded frames. Use on_board when the device is the simulator's
// terminal, and boardset when the test has its own say about -d.
class boardset_e2e : public board_test {
  protected:
    static process_result boardset(const std::vector<std::string>& args) {
        return run_tool(BOARDSET_BIN, args);
    }
    // This overload hides the base class's function of the same name, so the call inside must be
    // qualified; unqualified, it would find only this one-argument form and not compile.
    process_result on_board(const std::vector<std::string>& args) const {
        return board_test::on_board(BOARDSET_BIN, args);
    }
    // Needs a started simulator for the path. There is no close note in the text: a run whose read
    // fails ends without one.
    std::string read_failed() const {
        return SEND_FAILED + "ERROR: FAIL TO READ OUT BOARD ON " + sim->tty() + "\n";
    }
};

TEST_F(boardset_e2e, PrintsTheSettingsBlock) {
    start_sim({"--settings", "1,1,0,1"});
    const auto run = on_board({});
    // Here the close note is on standard output behind the settings, unlike boardreg, which writes
    // it to standard error.
    EXPECT_EQ(run.out, settings_lines(1, 1, 0, 1) + CLOSED);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(sim->frames(), std::vector<std::string>{READ_FRAME});
}

TEST_F(boardset_e2e, WritesNewValuesThatSurviveARestartOfTheBoard) {
    // The file lies in the test's directory, so it outlives the first simulator process.
    const std::string flash = dir.file("flash.bin");
    start_sim({"--settings", "0,0,0,0", "--flash", flash});
    const auto write = on_board({"-w", "1,0,1"});
    EXPECT_EQ(write.out, CLOSED);
    EXPECT_EQ(write.exit_status, 0);
    // The write frame ends with the three numbers of -w in the order given: 01 00 01 for 1,0,1.
    EXPECT_EQ(sim->frames(), (std::vector<std::string>{READ_FRAME, "30 00 03 00 01 00 01"}));
    sim->stop();

    // No --settings this time, so the values read back can come only from the flash file. The
    // block started as not valid and now reads valid, so the write sets that flag as well.
    start_sim({"--flash", flash});
    const auto read = on_board({});
    EXPECT_EQ(read.out, settings_lines(1, 1, 0, 1) + CLOSED);
}

struct write_case {
    const char* name;
    const char* board;             // settings block the board holds
    std::vector<std::string> args; // what follows -d
    std::string out;
    std::vector<std::string> frames;
};

TEST_F(boardset_e2e, WritesUnlessTheBoardHoldsTheValuesInAValidBlock) {
    // The write is left out only when the block is valid and all three values match; the first
    // cases break one of these conditions at a time. Numbers missing from -w are written as 0 and
    // not taken from the board: with "1" on a board holding 1,0,1,1 the frame ends 01 00 00.
    // Between two -w options, though, earlier numbers stay: "1,1,1" and then "0" gives 0,1,1. 192
    // and 219 are 0xc0 and 0xdb, the SLIP end and escape bytes, and the recorded frame shows them
    // unescaped.
    const std::vector<write_case> cases = {
        {"same values, valid",
         "1,1,0,1",
         {"-w", "1,0,1"},
         "same data as in flash -> do nothing\n" + CLOSED,
         {READ_FRAME}},
        {"same values, not valid",
         "0,1,0,1",
         {"-w", "1,0,1"},
         CLOSED,
         {READ_FRAME, "30 00 03 00 01 00 01"}},
        {"only the antenna differs",
         "1,0,0,1",
         {"-w", "1,0,1"},
         CLOSED,
         {READ_FRAME, "30 00 03 00 01 00 01"}},
        {"only the LED select differs",
         "1,1,1,1",
         {"-w", "1,0,1"},
         CLOSED,
         {READ_FRAME, "30 00 03 00 01 00 01"}},
        {"only the LED function differs",
         "1,1,0,0",
         {"-w", "1,0,1"},
         CLOSED,
         {READ_FRAME, "30 00 03 00 01 00 01"}},
        {"values up to 255 written as given",
         "1,1,0,0",
         {"-w", "2,0,255"},
         CLOSED,
         {READ_FRAME, "30 00 03 00 02 00 ff"}},
        {"one number given", "1,0,1,1", {"-w", "1"}, CLOSED, {READ_FRAME, "30 00 03 00 01 00 00"}},
        {"two numbers given",
         "1,0,1,1",
         {"-w", "1,0"},
         CLOSED,
         {READ_FRAME, "30 00 03 00 01 00 00"}},
        {"leading zeros",
         "1,0,1,1",
         {"-w", "001,00,0"},
         CLOSED,
         {READ_FRAME, "30 00 03 00 01 00 00"}},
        {"a later -w overwrites what it parses",
         "1,0,0,0",
         {"-w", "1,1,1", "-w", "0"},
         CLOSED,
         {READ_FRAME, "30 00 03 00 00 01 01"}},
        // What "%u,%u,%u" reads: white space and one '+' before each number.
        {"blanks after a comma",
         "1,0,0,0",
         {"-w", "1, 0, 1"},
         CLOSED,
         {READ_FRAME, "30 00 03 00 01 00 01"}},
        {"blanks first",
         "1,0,0,0",
         {"-w", " \t1,0,1"},
         CLOSED,
         {READ_FRAME, "30 00 03 00 01 00 01"}},
        {"plus signs", "1,0,0,0", {"-w", "+1,+0,+1"}, CLOSED, {READ_FRAME, "30 00 03 00 01 00 01"}},
        {"a blank then a plus",
         "1,0,0,0",
         {"-w", " +1"},
         CLOSED,
         {READ_FRAME, "30 00 03 00 01 00 00"}},
        {"escaped on the line",
         "1,0,0,0",
         {"-w", "192,219,0"},
         CLOSED,
         {READ_FRAME, "30 00 03 00 c0 db 00"}},
    };
    for (const auto& c : cases) {
        // A new board for each case, so a write made by one cannot turn the next into "same data".
        start_sim({"--settings", c.board});
        const auto run = on_board(c.args);
        EXPECT_EQ(run.out, c.out) << c.name;
        EXPECT_EQ(run.exit_status, 0) << c.name;
        EXPECT_EQ(sim->frames(), c.frames) << c.name;
    }
}

TEST_F(boardset_e2e, HelpAndOptionErrorsNeverTouchTheDevice) {
    start_sim({});
    const std::string tty = sim->tty();
    // getopt's own wording comes first on standard error and is not compared, so a case gives only
    // the end of the stream.
    struct usage_case {
        std::vector<std::string> args;
        std::string err_tail; // after getopt's own diagnostic, if any
    };
    // Options are handled from left to right and the first -h or error ends the run: "-h ... -x"
    // gives plain help, "-x -h" an error. 300 must be refused, since cut to one byte it would be
    // written as 44. A good -w does not make up for a bad one behind it.
    const std::vector<usage_case> cases = {
        {{"-h"}, USAGE},
        {{"-d", tty, "-h"}, USAGE},
        {{"-h", "-d", tty, "-x"}, USAGE},
        {{"-x", "-d", tty}, OPTION_ERROR + USAGE},
        {{"-d", tty, "-x", "-h"}, OPTION_ERROR + USAGE},
        {{"-d"}, OPTION_ERROR + USAGE},
        {{"-d", tty, "-w"}, OPTION_ERROR + USAGE},
        // A -w that is not one to three numbers from 0 to 255 between single
        // commas would write what it half-read.
        {{"-d", tty, "-w", "abc"}, OPTION_ERROR + USAGE},
        {{"-d", tty, "-w", "0x1,0,1"}, OPTION_ERROR + USAGE},
        {{"-d", tty, "-w", "1 0 1"}, OPTION_ERROR + USAGE},
        {{"-d", tty, "-w", "1;0;1"}, OPTION_ERROR + USAGE},
        {{"-d", tty, "-w", "1x,0,1"}, OPTION_ERROR + USAGE},
        {{"-d", tty, "-w", "300,1,1"}, OPTION_ERROR + USAGE},
        {{"-d", tty, "-w", "2,300,-1"}, OPTION_ERROR + USAGE},
        {{"-d", tty, "-w", "-1"}, OPTION_ERROR + USAGE},
        {{"-d", tty, "-w", "1,-0,1"}, OPTION_ERROR + USAGE},
        {{"-d", tty, "-w", "++1"}, OPTION_ERROR + USAGE},
        {{"-d", tty, "-w", "+ 1"}, OPTION_ERROR + USAGE},
        {{"-d", tty, "-w", "1 ,0,1"}, OPTION_ERROR + USAGE},
        {{"-d", tty, "-w", "1,0,1 "}, OPTION_ERROR + USAGE},
        {{"-d", tty, "-w", "1, "}, OPTION_ERROR + USAGE},
        {{"-d", tty, "-w", "1,,1"}, OPTION_ERROR + USAGE},
        {{"-d", tty, "-w", ",1"}, OPTION_ERROR + USAGE},
        {{"-d", tty, "-w", "1,0,1,"}, OPTION_ERROR + USAGE},
        {{"-d", tty, "-w", "1,0,1,1"}, OPTION_ERROR + USAGE},
        {{"-d", tty, "-w", ""}, OPTION_ERROR + USAGE},
        {{"-d", tty, "-w", "1,1,1", "-w", "x"}, OPTION_ERROR + USAGE},
        // Words that are no option's value: a device without -d, junk.
        {{tty, "-w", "1,1,1"}, OPTION_ERROR + USAGE},
        {{"-d", tty, "-w", "1,1,1", "junk"}, OPTION_ERROR + USAGE},
        {{"-d", tty, "--", "junk"}, OPTION_ERROR + USAGE},
    };
    for (const auto& c : cases) {
        const auto run = boardset(c.args);
        // The label is the fourth word, which is the -w value in cases of the form -d, tty, -w,
        // value; shorter cases are named by their first word.
        const std::string what = c.args.size() > 3 ? c.args[3] : c.args[0];
        EXPECT_EQ(run.out, "") << what;
        EXPECT_EQ(run.exit_status, 1) << what;
        // This has to stop the test: with a shorter stream the subtraction below would wrap around
        // and substr would throw.
        ASSERT_GE(run.err.size(), c.err_tail.size());
        EXPECT_EQ(run.err.substr(run.err.size() - c.err_tail.size()), c.err_tail);
        // Plain help has no diagnostic in front of it, so here the whole stream must match and not
        // just its end.
        if (c.err_tail == USAGE) {
            EXPECT_EQ(run.err, USAGE);
        }
    }
    EXPECT_TRUE(sim->frames().empty());
}

TEST_F(boardset_e2e, OpensTheDefaultDeviceWithoutDashD) {
    struct stat info {};
    // With a real board attached the run would open it and read its settings, so the test steps
    // aside.
    if (stat("/dev/ttyACM0", &info) == 0) {
        GTEST_SKIP() << "a board is attached";
    }
    const auto run = boardset({});
    EXPECT_EQ(run.out, "ERROR: failed to open COM port /dev/ttyACM0 - No such file or directory\n"
                       "ERROR: FAIL TO CONNECT BOARD ON /dev/ttyACM0\n");
    // Device failures end with 255, option errors with 1, so a script can tell them apart.
    EXPECT_EQ(run.exit_status, 255);
}

struct bad_answer_case {
    const char* name;
    std::vector<std::string> faults;
};

TEST_F(boardset_e2e, ToleratesWhatAGoodAnswerMayLookLike) {
    // Each fault changes the timing or the wrapping of the answer but leaves the block readable,
    // so the same settings must be printed. Not every letter passes, however: the failed write
    // test below has "k" and "A" refused.
    const std::vector<bad_answer_case> cases = {
        {"slow board", {"--delay", "300"}},
        {"one byte at a time", {"--trickle", "120"}},
        {"empty frames before the answer", {"--before", "c0 c0 c0 c0"}},
        {"another letter", {"--letter", "z"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args{"--settings", "1,1,0,1"};
        // The faults follow the settings, so each simulator holds the same block and differs in
        // its fault alone.
        args.insert(args.end(), c.faults.begin(), c.faults.end());
        start_sim(args);
        const auto run = on_board({});
        EXPECT_EQ(run.out, settings_lines(1, 1, 0, 1) + CLOSED) << c.name;
        EXPECT_EQ(run.exit_status, 0) << c.name;
    }
}

// Two answers in the read of the settings: which is the board's block
// cannot be told, and the one behind may be the real one. The read fails,
// and nothing is written.
TEST_F(boardset_e2e, TwoAnswersInOneReadAreNoBlock) {
    start_sim({"--settings", "1,1,0,1", "--after", "c0 31 00 04 01 00 00 00 c0"});
    // 0,0,0 differs from what the board holds, so a write would be due if the first answer were
    // accepted. The single recorded frame shows that none went out.
    const auto run = on_board({"-w", "0,0,0"});
    EXPECT_EQ(run.out, read_failed());
    EXPECT_EQ(run.exit_status, 255);
    EXPECT_EQ(sim->frames(), std::vector<std::string>{READ_FRAME});
}

// The link is still closed, and the run then fails: the board may not hold
// what was asked, and a script reads that from the status alone.
TEST_F(boardset_e2e, AFailedWriteIsReportedClosedAndFails) {
    for (const char* letter : {"k", "A"}) {
        // The read is the first command and the write the second, so the fault leaves the read
        // intact and spoils only the answer to the write.
        start_sim({"--fault-at", "2", "--letter", letter});
        const auto run = on_board({"-w", "1,1,1"});
        EXPECT_EQ(run.out, SEND_FAILED + CLOSED);
        EXPECT_EQ(run.exit_status, 255);
        // The write frame did arrive: a failed run does not mean that the board kept its old
        // values.
        EXPECT_EQ(sim->frames(), (std::vector<std::string>{READ_FRAME, "30 00 03 00 01 01 01"}));
    }
}

TEST_F(boardset_e2e, AWriteAnswerWithABadStatusIsNotExamined) {
    start_sim({"--fault-at", "2", "--status", "0"});
    // Status 0 in the answer to a write does not fail the run here, while boardreg ends with 7 on
    // it. Success of boardset therefore says only that an acceptable answer came.
    const auto run = on_board({"-w", "1,1,1"});
    EXPECT_EQ(run.out, CLOSED);
    EXPECT_EQ(run.exit_status, 0);
}

TEST_F(boardset_e2e, UnplugDuringTheWriteEndsTheRun) {
    start_sim({"--fault-at", "2", "--hangup"});
    const auto run = on_board({"-w", "1,1,1"});
    // The close that follows still succeeds: the descriptor was open.
    EXPECT_EQ(run.out, SEND_FAILED + CLOSED);
    EXPECT_EQ(run.exit_status, 255);
    EXPECT_FALSE(run.timed_out);
}

TEST_F(boardset_e2e, ASilentBoardIsAwaitedUntilItIsUnplugged) {
    start_sim({"--silent"});
    process_result run;
    // The run blocks until the board goes away, so it needs its own thread. That thread fills run,
    // and the test looks at it only after join.
    std::thread tool([&] { run = on_board({}); });
    // Time for the tool to open the terminal, send its read and wait. A stop before the open would
    // give a connect error in place of the failed read.
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    sim->stop(); // the board goes away: its terminal hangs up
    tool.join();
    EXPECT_EQ(run.out, read_failed());
    EXPECT_EQ(run.exit_status, 255);
    // The hangup ended the run, not the time limit of the test's process runner.
    EXPECT_FALSE(run.timed_out);
}

TEST_F(boardset_e2e, OpensALongDevicePathAsGiven) {
    start_sim({"--settings", "1,0,1,0"});
    const std::string long_path =
        dir.file("usb-Concentrator_Board_0123456789ABCDEF0123456789-if00-port0");
    // Guards the test itself: should the name be shortened, the path might no longer be long
    // enough to show a cut.
    ASSERT_GT(long_path.size(), 51U);
    ASSERT_EQ(symlink(sim->tty().c_str(), long_path.c_str()), 0);
    const auto run = boardset({"-d", long_path});
    EXPECT_EQ(run.out, settings_lines(1, 0, 1, 0) + CLOSED);
    EXPECT_EQ(run.exit_status, 0);

    // The path now ends in "-missing", so a cut anywhere would show in the error text, which must
    // give it in full twice.
    const auto failed = boardset({"-d", long_path + "-missing"});
    EXPECT_EQ(failed.out, "ERROR: failed to open COM port " + long_path +
                              "-missing - No such file or directory\n"
                              "ERROR: FAIL TO CONNECT BOARD ON " +
                              long_path + "-missing\n");
}

TEST_F(boardset_e2e, ALaterDashDWins) {
    start_sim({"--settings", "1,0,0,1"});
    // The first path does not exist, so merely trying to open it would add an error to the output.
    // Only the last -d may be used.
    const auto run = boardset({"-d", dir.file("missing"), "-d", sim->tty()});
    EXPECT_EQ(run.out, settings_lines(1, 0, 0, 1) + CLOSED);
}

TEST_F(boardset_e2e, TheEmulatorLinksItsTerminalWhereAsked) {
    const std::string link = dir.file("board");
    start_sim({"--link", link, "--settings", "1,1,1,1"});
    const auto run = boardset({"-d", link});
    EXPECT_EQ(run.out, settings_lines(1, 1, 1, 1) + CLOSED);
    sim->stop();
    struct stat info {};
    // lstat looks at the link itself. With stat, a link left behind would also fail once its
    // terminal is gone, and the check would prove nothing.
    EXPECT_NE(lstat(link.c_str(), &info), 0); // removed on exit
}

// boardset keeps the device lock from its read to its write: another
// program that tries the lock all the while never gets it before the write
// has gone out, even when each unlock is followed by a long pause (a
// preloaded flock), which a lock taken per exchange would show.
TEST_F(boardset_e2e, NoOtherProgramGetsTheLockBetweenTheReadAndTheWrite) {
#ifndef UNLOCK_PAUSE_LIBRARY
    GTEST_SKIP() << "the tools are not dynamically linked natively here";
#else
    // The block is not valid, so a write is due and there is a gap between the two exchanges to
    // watch.
    start_sim({"--settings", "0,0,0,0"});
    std::atomic<bool> running{true};
    std::atomic<bool> taken_before_the_write{false};
    // The rival runs during the whole life of the tool. A failed ASSERT in here leaves only this
    // lambda, and the test goes on to its join.
    std::thread other([&] {
        // flock locks belong to the open file description, so this separate open competes with
        // boardset as another program would.
        const int fd = open(sim->tty().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        while (running) {
            // LOCK_NB returns at once when the lock is taken, so the loop keeps looking at
            // running. Getting the lock is no fault in itself: with no frame the tool has not read
            // yet, and with two the write is out. Exactly one frame means the gap between them.
            if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
                // While this lock is held boardset cannot send its write.
                if (sim->frames().size() == 1) {
                    taken_before_the_write = true;
                }
                flock(fd, LOCK_UN);
            }
            // At about 2 ms a try, a pause of 300 ms after an unlock would be hit many times over.
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        close(fd);
    });
    // The variables are set through env, so the preloaded library goes into the tool and not into
    // this test process.
    const auto run =
        run_tool("env", {"LD_PRELOAD=" UNLOCK_PAUSE_LIBRARY, "BOARDSET_UNLOCK_PAUSE_MS=300",
                         BOARDSET_BIN, "-d", sim->tty(), "-w", "1,0,1"});
    // Cleared only after the tool has ended, so the attempts cover its whole run, and before join,
    // which would otherwise wait forever.
    running = false;
    other.join();
    EXPECT_EQ(run.out, CLOSED);
    EXPECT_EQ(run.exit_status, 0);
    // Two frames show that the write did happen; without it the check below would have nothing to
    // say.
    EXPECT_EQ(sim->frames(), (std::vector<std::string>{READ_FRAME, "30 00 03 00 01 00 01"}));
    EXPECT_FALSE(taken_before_the_write) << "the lock went between the read and the write";
#endif
}

} // namespace
