// SPDX-License-Identifier: MIT
// boardreg: its listing, and the real binary against boardsim.
#include "board_fixture.hpp"
#include "hexdump_listing.hpp"

#include "child_process.hpp"

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <thread>

namespace {

using bytes = std::vector<uint8_t>;

// Runs the register tool against a simulated board and compares whole streams, exit status and the
// frames the simulator recorded. A test that talks to a board calls start_sim first, because the
// device path and the frame list both come from sim. Tests of help, version and quoting call
// run_tool directly and start no simulator.
class boardreg_e2e : public board_test {
  protected:
    process_result boardreg(const std::vector<std::string>& args) const {
        return on_board(BOARDREG_BIN, args);
    }
    // The string is built from the iterator pair, so zero bytes inside the content do not cut it
    // short. Returning the path lets a call stand inline in an argument list.
    std::string file_of(const std::string& name, const bytes& content) const {
        const std::string path = dir.file(name);
        write_file(path, std::string(content.begin(), content.end()));
        return path;
    }
};

TEST_F(boardreg_e2e, SetsAndGetsRegisters) {
    start_sim({});
    // Numbers may be hexadecimal or decimal: this sets register 0x10, and the get below reads the
    // same one as 16.
    const auto set = boardreg({"set", "0x10", "42"});
    EXPECT_EQ(set.out, "");
    EXPECT_EQ(set.err, CLOSED);
    EXPECT_EQ(set.exit_status, 0);
    // The value alone on standard output, as $(boardreg get) takes it.
    const auto get = boardreg({"--timeout", "2000", "get", "16"});
    EXPECT_EQ(get.out, "0x2a\n");
    EXPECT_EQ(get.err, CLOSED);
    EXPECT_EQ(get.exit_status, 0);
    // Both frames carry the address as 10, and the write ends with 2a, which is 42. The exact list
    // also shows that each command sent one frame and nothing more.
    EXPECT_EQ(sim->frames(), (std::vector<std::string>{"77 00 01 10 2a", "72 00 01 10 00"}));
    // Both streams into one pipe (a log, 2>&1): the value comes before the note.
    for (const char* command : {"get", "dump"}) {
        // The last "sh" fills $0, so the words appended below become "$@" and reach the tool
        // unsplit, with no quoting needed. Into a pipe, standard output is normally held in a
        // buffer while standard error goes out at once, so the order seen by cat shows whether the
        // value was flushed before the note was written.
        std::vector<std::string> argv{"sh", "-c", "\"$@\" 2>&1 | cat", "sh"};
        const auto tool = tool_argv(BOARDREG_BIN);
        argv.insert(argv.end(), tool.begin(), tool.end());
        argv.insert(argv.end(), {"-d", sim->tty(), command, "16"});
        // A dump also needs a count; get takes the address alone.
        if (std::string(command) == "dump") {
            argv.emplace_back("1");
        }
        const auto merged = run_process(argv);
        // The last place the note is found must be exactly its own length before the end, so
        // nothing follows it.
        EXPECT_EQ(merged.out.rfind(CLOSED), merged.out.size() - std::string(CLOSED).size())
            << merged.out;
        // The dump is expected to show 00 at address 16 although get reads 0x2a there, so on the
        // simulator a register write does not appear in a block read. The offset column starts at
        // 00000000, not at 16: it counts from the first byte dumped.
        const std::string result = std::string(command) == "get" ? "0x2a\n" : "00000000  00 ";
        EXPECT_EQ(merged.out.find(result), 0U) << merged.out;
    }
}

TEST_F(boardreg_e2e, LoadsAFileAndDumpsItBack) {
    start_sim({});
    bytes block(2000);
    for (std::size_t i = 0; i < block.size(); ++i) {
        // Since 13 is odd, the low byte runs through all 256 values before it repeats, so a lost
        // or swapped chunk shows: 900 bytes further on the value differs. The pattern also holds
        // zeros, the first at i = 59, where 59 * 13 + 1 = 768 = 3 * 256, which would expose code
        // that treats the block as a C string.
        block[i] = static_cast<uint8_t>(i * 13 + 1);
    }
    const auto load = boardreg({"load", "0xA0", file_of("block.bin", block)});
    EXPECT_EQ(load.out, "");
    EXPECT_EQ(load.err, CLOSED);
    EXPECT_EQ(load.exit_status, 0);
    EXPECT_EQ(sim->frames().size(), 4U); // x y y z

    const std::string raw = dir.file("back.bin");
    // The address comes back in another spelling: 0xA0 for the load, 0xa0 here and 160 in the
    // listing below name the same place.
    const auto dump = boardreg({"dump", "--output", raw, "0xa0", "2000"});
    EXPECT_EQ(dump.out, "");
    EXPECT_EQ(dump.exit_status, 0);
    EXPECT_EQ(read_file(raw), std::string(block.begin(), block.end()));

    // "-" and /dev/stdout: the bytes alone, nothing behind them.
    for (const char* output : {"-", "/dev/stdout"}) {
        const auto to_stdout = boardreg({"dump", "-o", output, "0xa0", "2000"});
        // Equality with the raw block means that no listing text is mixed in. The close note goes
        // to standard error, which keeps it out of the data even when the dump is piped.
        EXPECT_EQ(to_stdout.out, std::string(block.begin(), block.end())) << output;
        EXPECT_EQ(to_stdout.err, CLOSED) << output;
    }

    // Without -o the dump is a text listing. Twenty bytes give one full row of 16 and a short row
    // of 4.
    const auto listed = boardreg({"dump", "160", "20"});
    EXPECT_EQ(listed.out, listing(bytes(block.begin(), block.begin() + 20)));
}

TEST_F(boardreg_e2e, TakesTheLargestBlock) {
    start_sim({});
    // 65535 is the largest count accepted; the next test shows 65536 refused, both as a file size
    // and as a count.
    const auto load = boardreg({"load", "0", file_of("max.bin", bytes(65535, 0x5A))});
    EXPECT_EQ(load.exit_status, 0);
    const auto dump = boardreg({"dump", "0", "65535"});
    EXPECT_EQ(dump.exit_status, 0);
    // The last row starts at 65520 = 0xfff0 and holds the remaining 15 bytes.
    EXPECT_NE(dump.out.find("0000fff0  5a 5a"), std::string::npos);
    // The closing line is the total length, 65535 = 0xffff, with nothing after the number.
    EXPECT_NE(dump.out.find("0000ffff\n"), std::string::npos);
}

TEST_F(boardreg_e2e, BadInputIsRefusedBeforeAnythingIsSent) {
    // One simulator serves every case, and it is there only so that the check after the loop can
    // show that no frame reached it.
    start_sim({});
    const std::string big = file_of("big.bin", bytes(65536, 1));
    const std::string empty = file_of("empty.bin", {});
    const std::string missing = dir.file("missing.bin");
    struct input_case {
        std::vector<std::string> args;
        std::string message;
        bool file = false; // a local file's error (1), not the command line's (2)
    };
    // Range edges are tried from both sides and in both bases: 256 and 0x100 are the same number.
    // The count of twenty nines does not fit in 64 bits, so it must be refused as an overflow and
    // not wrap into the range. "-1" fails as an unknown option, not as a bad address, since a
    // leading dash is looked at first.
    const std::vector<input_case> cases = {
        {{}, "ERROR: no command given"},
        {{"peek", "1"}, "ERROR: unknown command 'peek'"},
        {{"get"}, "ERROR: usage: boardreg [-d <path>] [-t <ms>] [-i] [--trace] get <addr>"},
        {{"set", "1", "2", "3"},
         "ERROR: usage: boardreg [-d <path>] [-t <ms>] [-i] [--trace] set <addr> <value>"},
        {{"get", "256"}, "ERROR: address '256' is not a number from 0 to 255"},
        {{"get", "0x100"}, "ERROR: address '0x100' is not a number from 0 to 255"},
        {{"get", "-1"}, "ERROR: unknown option -1"},
        {{"get", "1x"}, "ERROR: address '1x' is not a number from 0 to 255"},
        {{"get", "0x"}, "ERROR: address '0x' is not a number from 0 to 255"},
        {{"get", " 1"}, "ERROR: address ' 1' is not a number from 0 to 255"},
        {{"set", "1", "300"}, "ERROR: value '300' is not a number from 0 to 255"},
        {{"dump", "1", "0"}, "ERROR: count '0' is not a number from 1 to 65535"},
        {{"dump", "1", "65536"}, "ERROR: count '65536' is not a number from 1 to 65535"},
        {{"dump", "1", "99999999999999999999"},
         "ERROR: count '99999999999999999999' is not a number from 1 to 65535"},
        {{"load", "1", big}, "ERROR: '" + big + "' holds more than 65535 bytes", true},
        {{"load", "1", empty}, "ERROR: '" + empty + "' is empty", true},
        {{"load", "1", missing},
         "ERROR: cannot read '" + missing + "': No such file or directory",
         true},
        {{"load", "1", dir.path()},
         "ERROR: cannot read '" + dir.path() + "': Is a directory",
         true},
        {{"get", "1", "-o", "x"}, "ERROR: -o goes with dump only"},
        {{"dump", "1", "1", "-o", dir.file("no/such/dir")},
         "ERROR: cannot create '" + dir.file("no/such/dir") + "': No such file or directory",
         true},
        {{"get", "1", "-q"}, "ERROR: unknown option -q"},
        {{"get", "1", "-o"}, "ERROR: option -o needs an argument"},
        {{"get", "1", "--device"}, "ERROR: option '--device' needs an argument"},
        {{"--trace=1", "get", "1"}, "ERROR: option '--trace' takes no value"},
        {{"--timeout=x", "get", "1"}, "ERROR: time limit 'x' is not a number of ms up to 3600000"},
        {{"list", "x"}, "ERROR: usage: boardreg list"},
        {{"--frobnicate", "get", "1"}, "ERROR: unknown option '--frobnicate'"},
    };
    for (const auto& c : cases) {
        const auto run = boardreg(c.args);
        // The whole stream is compared, so a close note here would fail the case. Only command
        // line errors get the hint to try --help; for a file error the command line itself was
        // fine.
        EXPECT_EQ(run.err, c.message + (c.file ? "\n" : "\nTry 'boardreg --help'.\n")) << c.message;
        EXPECT_EQ(run.out, "") << c.message;
        EXPECT_EQ(run.exit_status, c.file ? 1 : 2) << c.message;
    }
    EXPECT_TRUE(sim->frames().empty());
}

// Whatever a command line quotes back in its error is escaped as names are:
// no operand writes an escape sequence to the reader's terminal.
TEST_F(boardreg_e2e, UsageErrorsQuoteOperandsEscaped) {
    // ESC ] 0 ; ... BEL is the sequence that sets a terminal's title. A \x escape in C++ takes
    // every hex digit that follows, so it ends here only because ']' is not one.
    const std::string esc = "\x1b]0;X\x07";
    // The expected form is printable text: a backslash and three octal digits, so ESC is the four
    // characters \033.
    const std::string shown = "\\033]0;X\\007";
    struct quoted_case {
        const char* binary;
        std::vector<std::string> args;
        std::string line; // the first line on standard error
    };
    // No case names a device, as each must fail while its arguments are parsed. The boardset line
    // starts with the full path of the binary, since getopt puts argv[0] in front of its message.
    const std::vector<quoted_case> cases = {
        {BOARDREG_BIN,
         {"get", esc},
         "ERROR: address '" + shown + "' is not a number from 0 to 255"},
        {BOARDREG_BIN,
         {"set", "1", esc},
         "ERROR: value '" + shown + "' is not a number from 0 to 255"},
        {BOARDREG_BIN,
         {"dump", "1", esc},
         "ERROR: count '" + shown + "' is not a number from 1 to 65535"},
        {BOARDREG_BIN,
         {"-t", esc, "get", "1"},
         "ERROR: time limit '" + shown + "' is not a number of ms up to 3600000"},
        {BOARDREG_BIN, {esc}, "ERROR: unknown command '" + shown + "'"},
        {BOARDREG_BIN, {"--" + esc}, "ERROR: unknown option '--" + shown + "'"},
        {BOARDREG_BIN, {"-\x1b"}, "ERROR: unknown option -\\033"},
        {BOARDSIM_BIN, {"--settings", esc}, "boardsim: bad settings: " + shown},
        {BOARDSIM_BIN, {"--letter", esc}, "boardsim: bad letter: " + shown},
        {BOARDSIM_BIN, {"--" + esc}, "boardsim: unknown option: --" + shown},
        {BOARDSIM_BIN, {esc}, "boardsim: unexpected argument: " + shown},
        {BOARDSET_BIN, {"-\x1b"}, std::string(BOARDSET_BIN) + ": invalid option -- '\\033'"},
    };
    for (const auto& c : cases) {
        const auto run = run_tool(c.binary, c.args);
        // Only the first line is compared, because what follows it differs between the tools. The
        // next check covers the whole stream, so a raw ESC in a later line fails too.
        EXPECT_EQ(run.err.substr(0, run.err.find('\n')), c.line);
        EXPECT_EQ(run.err.find('\x1b'), std::string::npos) << c.line;
        EXPECT_NE(run.exit_status, 0) << c.line;
    }
}

TEST_F(boardreg_e2e, ALinkFailureNamesTheStepAndTheDevice) {
    // The expected line is message, device path, ": " and reason. The path is known only once the
    // simulator runs, so the loop puts it in between.
    struct failure_case {
        std::vector<std::string> faults;
        std::vector<std::string> args;
        std::string message; // before the device path
        std::string reason;  // after it
        int exit_status;
    };
    const std::string block = file_of("block.bin", bytes(1500, 7));
    // The exit status tells the kinds of failure apart: 5 for no answer in time, 6 for a hangup, 7
    // for an answer that cannot be used. A dump is read in chunks of at most 900 bytes, so 1000
    // bytes are asked for as 900 and then 100; with --pad 5 the second answer carries 105.
    const std::vector<failure_case> cases = {
        {{"--letter", "k"},
         {"get", "0x10"},
         "ERROR: FAIL TO READ REGISTER 0x10 ON ",
         "the answer letter 0x6b is not an answer letter",
         7},
        {{"--length", "0"},
         {"get", "0x10"},
         "ERROR: FAIL TO READ REGISTER 0x10 ON ",
         "the answer carries no register value",
         7},
        {{"--status", "0"},
         {"set", "1", "2"},
         "ERROR: FAIL TO WRITE REGISTER 0x01 ON ",
         "status 0",
         7},
        {{"--hangup"},
         {"set", "1", "2"},
         "ERROR: FAIL TO WRITE REGISTER 0x01 ON ",
         "the device hung up",
         6},
        {{"--silent"},
         {"-t", "200", "get", "1"},
         "ERROR: FAIL TO READ REGISTER 0x01 ON ",
         "no answer within 200 ms",
         5},
        {{"--fault-at", "2", "--hangup"},
         {"dump", "0", "2000"},
         "ERROR: FAIL TO READ 2000 BYTES AT 0x00 ON ",
         "the device hung up",
         6},
        {{"--fault-at", "2", "--length", "10"},
         {"dump", "0", "2000"},
         "ERROR: FAIL TO READ 2000 BYTES AT 0x00 ON ",
         "the answer carries 10 of the 900 bytes asked for",
         7},
        // The first chunk's answer comes again while the second waits for
        // its own: 900 bytes are no answer to a chunk of 100, and when the
        // two come in one read, the copy is one that no command asked for.
        {{"--fault-at", "1", "--late", "50"},
         {"dump", "0", "1000"},
         "ERROR: FAIL TO READ 1000 BYTES AT 0x00 ON ",
         "the answer carries 900 bytes, not the 100 asked for|an answer that no command asked for",
         7},
        // A chunk answered with more than it asked for: another's, or padded.
        {{"--fault-at", "2", "--pad", "5"},
         {"dump", "0", "1000"},
         "ERROR: FAIL TO READ 1000 BYTES AT 0x00 ON ",
         "the answer carries 105 bytes, not the 100 asked for",
         7},
        {{"--fault-at", "3", "--letter", "k"},
         {"load", "0xff", block},
         "ERROR: FAIL TO WRITE 1500 BYTES AT 0xff ON ",
         "the answer letter 0x6b is not an answer letter",
         7},
    };
    for (const auto& c : cases) {
        // Faults are given when the simulator starts, so each case needs a new one.
        start_sim(c.faults);
        const auto run = boardreg(c.args);
        // Where a dump fails at its second chunk, the first had already arrived: a failed dump
        // prints none of it.
        EXPECT_EQ(run.out, "") << c.reason;
        // Either of two reasons, where the reads decide which is met first.
        const std::size_t bar = c.reason.find('|');
        const std::string said = run.err.substr(0, run.err.find('\n'));
        const std::string first = c.message + sim->tty() + ": " + c.reason.substr(0, bar);
        // For a reason "A|B", first ends in A and second in B. Without a bar, find gives npos, the
        // substr above takes the whole reason, and both are the same.
        const std::string second = bar == std::string::npos
                                       ? first
                                       : c.message + sim->tty() + ": " + c.reason.substr(bar + 1);
        EXPECT_TRUE(said == first || said == second) << said;
        // After the error comes the close note alone: the link is closed on failure too, and a
        // link error gives no hint about --help.
        EXPECT_EQ(run.err.substr(run.err.find('\n') + 1), CLOSED);
        EXPECT_EQ(run.exit_status, c.exit_status) << c.reason;
        EXPECT_FALSE(run.timed_out);
    }
}

// A run that gave up leaves its answer on its way; the next run's register
// read takes an answer of one byte only, never a burst's.
TEST_F(boardreg_e2e, ANextRunNeverTakesALateBurstAnswerForARegister) {
    // Both runs must share this simulator: a restart between them would lose the late answer.
    start_sim({"--fault-at", "1", "--late", "300"});
    // 300 bytes fit in one chunk, so this run is content with the first answer and exits with 0,
    // leaving the repeated one for whoever reads next. The 300 in the error below is this count,
    // not the argument of --late.
    EXPECT_EQ(boardreg({"dump", "0x80", "300"}).exit_status, 0);
    const auto next = boardreg({"get", "5"});
    EXPECT_EQ(next.out, "");
    // Refused by its length, or, when the register's own answer came in the
    // same read, as the answer no command asked for.
    const std::string prefix = "ERROR: FAIL TO READ REGISTER 0x05 ON " + sim->tty() + ": ";
    EXPECT_TRUE(next.err ==
                    prefix + "the answer carries 300 bytes, not the 1 asked for\n" + CLOSED ||
                next.err == prefix + "an answer that no command asked for\n" + CLOSED)
        << next.err;
    EXPECT_EQ(next.exit_status, 7);
}

// What a dump to a file does to whatever the name stands for.
TEST_F(boardreg_e2e, HelpAndVersionTheGnuWay) {
    for (const char* option : {"-h", "--help"}) {
        const auto run = run_tool(BOARDREG_BIN, {option});
        EXPECT_EQ(run.err, "") << option;
        EXPECT_EQ(run.exit_status, 0) << option;
        // rfind with position 0 can match only at the start, so this is a test for a prefix.
        EXPECT_EQ(run.out.rfind("Usage: boardreg", 0), 0U) << option;
        EXPECT_NE(run.out.find("dump [-o <file>] <addr> <count>"), std::string::npos) << option;
        EXPECT_NE(run.out.find("boardreg list"), std::string::npos) << option;
    }
    for (const char* binary : {BOARDREG_BIN, BOARDSIM_BIN}) {
        const auto run = run_tool(binary, {"--version"});
        // This takes the name after the last slash. With no slash, npos + 1 wraps to 0 and the
        // whole string is kept.
        const std::string name = std::string(binary).substr(std::string(binary).rfind('/') + 1);
        EXPECT_EQ(run.out, name + " " + BOARDSET_VERSION + "\n");
        EXPECT_EQ(run.exit_status, 0);
    }
    const auto sim_help = run_tool(BOARDSIM_BIN, {"--help"});
    EXPECT_EQ(sim_help.out.rfind("usage: boardsim", 0), 0U);
    EXPECT_EQ(sim_help.exit_status, 0);
}

TEST_F(boardreg_e2e, ListsTheMachinesDevicesWithoutTouchingAnyBoard) {
    // The list needs no board; the simulator runs so that the last check can show that listing
    // sent it nothing.
    start_sim({});
    const auto run = run_tool(BOARDREG_BIN, {"list"});
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.err, "");
    // Each line starts with a device -d takes, then vendor:product.
    std::istringstream lines(run.out);
    // A machine without such devices gives no lines, and the loop then checks nothing, so the test
    // does not depend on what is plugged in.
    for (std::string line; std::getline(lines, line);) {
        EXPECT_EQ(line.rfind("/dev/tty", 0), 0U) << line;
        EXPECT_NE(line.find('\t'), std::string::npos) << line;
    }
    EXPECT_TRUE(sim->frames().empty());
}

} // namespace
