#pragma once
// The four agent programs a pane can run.

#include <optional>
#include <string_view>

namespace corvella::proctable {

enum class AgentKind : unsigned char { claude, codex, gemini, opencode };

// "claude", "codex", "gemini" or "opencode".
std::string_view agent_kind_name(AgentKind kind);

// The kind of an exact (case-sensitive) kind name.
std::optional<AgentKind> agent_kind_from_name(std::string_view name);

}  // namespace corvella::proctable
