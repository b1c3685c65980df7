#pragma once
// The text typed into a new SSH shell: exported variables, a change of
// folder, the optional prompt-marking hook and the start-up command, wrapped
// so that a missing program prints a marker escape instead of an error.

#include "config/server.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvella::ssh {

// The typed hook makes bash and zsh print OSC 133;A at every prompt.
extern const std::string_view kPromptHook;
// Appended to a tmux command when the preset is on.
extern const std::string_view kTmuxPresetOptions;

struct StartupInput {
  const std::vector<config::EnvVar>& env;
  const std::optional<std::string>& cwd;
  bool shell_integration = false;
  const std::optional<std::string>& startup;
  bool apply_dral_preset = false;
};

// Lines each ended by "\n"; empty when there is nothing to type.
std::string startup_text(const StartupInput& in);

// The command to run for `command`: trimmed, with "env" put before a
// variable assignment of a new tmux session, and the preset options added
// to a tmux command when `preset` is on.
std::string apply_tmux_preset(std::string_view command, bool preset);

// The first word of `command` when it is a plain command name (letters,
// digits and "+-./_~" only, no "=").
std::optional<std::string> startup_first_word(std::string_view command);

// `text` with every single quote turned into '\'' (to sit inside single quotes).
std::string escape_single_quoted(std::string_view text);

}  // namespace corvella::ssh
