#pragma once
// Whether a process is one of the agent programs, and which: pure tests of
// its image name, command line, executable path and environment. An agent
// shows either as a program named after it or as a node or bun runtime
// running its script; helper sub-processes and the desktop apps only look
// like agents and are refused.

#include "proctable/agent_kind.hpp"
#include "proctable/proc_info.hpp"

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace corvella::proctable {

// The pane id variable every pane puts into its shell's environment.
inline constexpr std::string_view kSessionEnvVar = "CORVELLA_SESSION";

// The last path component up to its first dot, ASCII lower-cased:
// "C:\tools\Claude.EXE" and "claude.app.exe" both give "claude".
std::string image_stem(std::string_view name);

std::optional<AgentKind> agent_kind_of_image(std::string_view name);

// Whether the stem is "node" or "bun".
bool is_runtime_image(std::string_view name);

struct CommandAgent {
  AgentKind kind;
  std::size_t own_args;  // index of the agent's first own argument
  bool operator==(const CommandAgent&) const = default;
};

// The agent a runtime command line runs (`node [opts] script …`,
// `bun x tool …`), by the script's name or its npm package folder.
std::optional<CommandAgent> agent_kind_of_command(std::span<const std::string> cmd);

bool is_desktop_app_path(std::string_view path);

// A "--type=" sub-process or a process of an agent's desktop app.
bool skip_agent_helper_process(const ProcInfo& p);

std::optional<AgentKind> agent_kind_of_process(const ProcInfo& p);

// Could be an agent judging by the image name alone (so candidates can be
// picked before their command lines are read).
bool is_agent_like(const ProcInfo& p);

bool is_console_host(std::string_view name);

// The trimmed, non-blank value of the first CORVELLA_SESSION entry (name
// compared ignoring ASCII case).
std::optional<std::string> read_session_env(std::span<const std::string> environ);

}  // namespace corvella::proctable
