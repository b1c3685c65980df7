#pragma once
// INITIAL_LAUNCH: the launch request of the program's own command line,
// kept until the main window's page asks for it once.

#include "app/launch_args.hpp"

#include <optional>

namespace corvella::app {

// Fills the slot before the application runs (empty when the command line
// made no request).
void set_initial_launch(std::optional<LaunchArgs> launch);

// The request, emptying the slot in the same locked step: the first caller
// gets it, every later one nothing.
std::optional<LaunchArgs> take_initial_launch();

}  // namespace corvella::app
