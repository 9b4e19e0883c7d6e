// SPDX-License-Identifier: MIT
// Numbers on command lines: the one rule the tools and the emulator share.
#pragma once

// A whole unsigned decimal number, or hex after "0x" or "0X", of at most
// `max`. No sign, blank or octal: "010" is ten. False on anything else, and
// `value` is then unspecified.
bool parse_number(const char* text, unsigned long max, unsigned long& value);
