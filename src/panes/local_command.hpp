#pragma once
// How a local pane's shell is started: program, arguments, folder and
// environment, worked out before anything is spawned.

#include "panes/local_params.hpp"

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvella::panes {

inline constexpr std::string_view kTerm = "xterm-256color";
// The terminal draws 24-bit colour; programs look here before using it.
inline constexpr std::string_view kColorTerm = "truecolor";
inline constexpr std::string_view kSessionVar = "CORVELLA_SESSION";
// The coordination socket's full path: the console tool finds it here also
// where XDG_RUNTIME_DIR does not reach (sudo drops it).
inline constexpr std::string_view kSocketVar = "CORVELLA_SOCKET";

// What the command depends on outside the parameters.
struct PaneHost {
  std::vector<std::string> base_env;   // "NAME=value", the program's own environment
  std::optional<std::string> bin_dir;  // the resource folder's bin/, when it is a folder
  std::optional<std::string> home;     // the user's home folder
  std::string default_shell;
  std::optional<std::string> agent_socket;  // the coordination socket's path, when there is a runtime folder
};

struct PaneCommand {
  std::string program;
  std::vector<std::string> args;
  std::optional<std::string> cwd;
  std::vector<std::string> env;
};

// Whether `name` names an entry in a folder of `path_value` (":"-separated;
// an empty piece is the current folder).
bool find_on_path(std::string_view name, std::string_view path_value);

std::string elevation_error();

// The PowerShell script that reports the working folder with OSC 7 each
// time the prompt is drawn.
std::string_view prompt_hook_script();
std::string admin_prompt_script(std::string_view session_id);
// UTF-16LE then base64, as PowerShell's -EncodedCommand wants it.
std::string encode_powershell_script(std::string_view script);
bool is_powershell(std::string_view shell);

std::expected<PaneCommand, std::string> build_pane_command(const LocalParams& params, std::string_view session_id,
                                                           const PaneHost& host);

// The host of this process: its environment, the resource folder's bin/,
// the home folder and the login shell.
PaneHost current_pane_host();

}  // namespace corvella::panes
