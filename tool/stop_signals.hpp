// SPDX-License-Identifier: MIT
// How the tools end on a signal that ends a process (HUP, INT, QUIT, TERM,
// USR1, USR2, ALRM, XCPU, XFSZ, VTALRM, PROF, PWR, IO, STKFLT, every
// real-time signal the C library leaves to programs, and PIPE until the
// results are written; tool_stop_signal_list has them): the exchange in progress is abandoned (the
// link settles the line under its lock), the link is closed, and the program then dies of the
// signal, so that callers see the status and core dump they expect. A second signal ends the
// program at once; a signal whose disposition at start was not the default (ignored, as under
// nohup, or a profiler's timer) stays as it was. SIGKILL cannot be caught: a run killed by it
// leaves its answer on the line for the next run to drop.
#pragma once

#include <array>
#include <cstddef>

struct tool_signal_list {
    std::array<int, 64> signals;
    std::size_t count;
};

// The signals above, as caught here.
tool_signal_list tool_stop_signal_list();

// Installs the handlers, and has the temporaries of files being replaced
// removed on a stop (tool_remove_on_stop). From the moment a file being
// replaced takes its new bytes (the rename), the stop signals are held off
// for the rest of the run, which then ends as done: a file is replaced only
// by a run that says so.
void tool_catch_stop_signals();

// The exchanges are over and the results are to be written: SIGPIPE is
// given back its default, so that `boardreg get 1 | true` ends quietly by it.
void tool_writing_results();

// The signal caught so far, 0 for none.
int tool_stop_signal();

// Ends the program by `signal`, as its default action does.
[[noreturn]] void tool_die_of(int signal);

// A file of ours to remove (its name in the directory open as `directory`;
// "" for an unnamed one, which goes with the process), and the program to
// end at once, should a signal come while it exists (null: none).
void tool_remove_on_stop(int directory, const char* name);
