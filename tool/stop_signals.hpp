// SPDX-License-Identifier: MIT
// How the tools end on SIGINT, SIGTERM and SIGHUP: the exchange in progress
// is abandoned (the link settles the line under its lock), the link is
// closed, and the program then dies of the signal, so that callers see its
// own status. A second signal ends the program at once; a signal that the
// parent ignored (nohup) stays ignored.
#pragma once

// Installs the handlers, and has the temporaries of files being replaced
// removed on a stop (tool_remove_on_stop).
void tool_catch_stop_signals();

// The signal caught so far, 0 for none.
int tool_stop_signal();

// Ends the program by `signal`, as its default action does.
[[noreturn]] void tool_die_of(int signal);

// A file of ours to remove (its name in the directory open as `directory`;
// "" for an unnamed one, which goes with the process), and the program to
// end at once, should a signal come while it exists (null: none).
void tool_remove_on_stop(int directory, const char* name);
