#pragma once
// The setup step: what runs once, on the GTK thread, after the main window
// exists (hidden) and before any page call is served. Its steps run in a
// fixed order, each under its own name; steps whose subsystems have not
// landed yet are named no-ops that those subsystems fill.

#include "commands/managed_state.hpp"
#include "shell/shell.hpp"

#include <chrono>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corvella::shell {

struct SetupContext {
  Shell& shell;
  commands::ManagedState& state;
  std::vector<std::string> argv;           // the program's own command line
  std::filesystem::path applications_dir;  // where the URL handler entry goes
  std::chrono::milliseconds watchdog_delay{5000};
  // What the program's subsystems add to a named step; each runs right
  // after that step's own body, in the order added.
  std::vector<std::pair<std::string_view, std::function<void(SetupContext&)>>> fills;
};

struct SetupStep {
  std::string_view name;
  void (*run)(SetupContext&);
};

// The steps in their order.
std::span<const SetupStep> setup_steps();

// Runs every step in order. Failures inside a step are that step's to
// handle: the setup step itself always succeeds.
void setup_app(SetupContext& ctx);

// Shows and focuses the main window after `delay` unless its page has shown
// it by then.
void start_main_window_watchdog(Shell& shell, std::chrono::milliseconds delay);

}  // namespace corvella::shell
