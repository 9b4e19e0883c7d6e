// SPDX-License-Identifier: MIT
// boardreg's command line: a subcommand and its checked numbers.
#pragma once

#include "reg_request.hpp"

// The usage text, made from the tables the parser reads.
const char* reg_usage();

struct reg_subcommand;
// The options a subcommand's synopsis shows before its name.
const char* reg_common_options_of(const reg_subcommand& entry);

// Parses the arguments into `request`. On an error, `error` holds a one-line
// message (no newline) naming what is wrong.
reg_parse_result reg_parse_args(int argc, char** argv, reg_request& request, reg_error_text& error);
