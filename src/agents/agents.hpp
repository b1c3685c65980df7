#pragma once
// The agents' conversation stores on this PC: the handlers of
// `claude_sessions_local`, `session_log_local`, `session_reply_local`,
// `agent_session_exists` and `claude_rc_local`. Other subsystems call the
// functions of the headers named below directly.
//
//   store_paths.hpp           find_conversation_file, claude_project_dir_name
//   pid_sessions.hpp          read_claude_pid_session, scan_claude_pid_sessions, claude_conversation_mtime_ms
//   folder_conversations.hpp  list_conversations_for_cwd
//   diagnose.hpp              diagnose_agent_session (with the panes' PaneProcessServices)
//   reply_rules.hpp           collapse_whitespace
//   since_prompt.hpp          since_prompt_reply, reply_since_last_prompt

#include "commands/registry.hpp"

#include <filesystem>
#include <functional>

namespace corvella::agents {

// The handlers read the stores under the user's home folder.
void register_commands(commands::Registry& registry);
// The same with another home folder (tests use a fixture home).
void register_commands(commands::Registry& registry, std::function<std::filesystem::path()> home);

}  // namespace corvella::agents
