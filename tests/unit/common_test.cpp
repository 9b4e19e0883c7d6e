// SPDX-License-Identifier: MIT
// The helpers the tools, the emulator and the tests share.
#include "parse_number.hpp"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// Runs parse_number over a table of texts, each with a maximum, and checks whether the text is
// accepted and what value comes out. A leading zero stays decimal, so "010" is 10 and "08" is
// valid, and only 0x or 0X switches to hex.
TEST(ParseNumber, TakesDecimalOrHexAndNothingElse) {
    struct number_case {
        const char* text;
        unsigned long max;
        bool accepted;
        unsigned long value;
    };
    const std::vector<number_case> cases = {
        {"0", 255, true, 0},           {"255", 255, true, 255},
        {"256", 255, false, 0},        {"010", 255, true, 10},
        {"08", 255, true, 8},          {"0x10", 255, true, 16},
        {"0X10", 255, true, 16},       {"0xFf", 255, true, 255},
        {"0x100", 255, false, 0},      {"0x", 255, false, 0},
        {"", 255, false, 0},           {"-1", 255, false, 0},
        {"+1", 255, false, 0},         {" 1", 255, false, 0},
        {"1 ", 255, false, 0},         {"1x", 255, false, 0},
        {"0x-1", 255, false, 0},       {"0b1", 255, false, 0},
        {"65535", 65535, true, 65535}, {"99999999999999999999", 65535, false, 0},
    };
    for (const auto& c : cases) {
        // No row expects 12345, so a call that reports success without storing a value fails the
        // check below. After a refusal the value is not looked at.
        unsigned long value = 12345;
        EXPECT_EQ(parse_number(c.text, c.max, value), c.accepted) << '"' << c.text << '"';
        if (c.accepted) {
            EXPECT_EQ(value, c.value) << '"' << c.text << '"';
        }
    }
    unsigned long value = 0;
    // A null text must be refused like a malformed one, not read.
    EXPECT_FALSE(parse_number(nullptr, 255, value));
}

} // namespace
