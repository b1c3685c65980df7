#pragma once
// Restarting the program: after a dead web process (the relaunch dialog)
// and after an update. The main window goes first, as on quitting (panes
// in the daemon are let go, the other windows close, the main loop ends);
// once the program has wound down, the same program file starts again with
// the same arguments, less those that asked this start for something once.

#include "shell/shell.hpp"

#include <span>
#include <string>

namespace corvella::shell {

// GTK thread: marks the restart and destroys the main window.
void request_restart(Shell& shell);

bool restart_requested();

// GTK thread: the program ends as on quitting, with exit status `code`.
void request_exit(Shell& shell, int code);

// The status a page asked the program to end with; 0 when none did.
int requested_exit_code();

// After the main loop has ended and everything is put away: replaces this
// process with a new start of `program`. Answers only on failure.
std::string exec_restart(const std::string& program, std::span<const std::string> argv);

}  // namespace corvella::shell
