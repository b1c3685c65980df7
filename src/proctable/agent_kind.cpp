/*
 * Converts between AgentKind values and their names by position, so kNames must keep the
 * enumerators' order; an unknown name gives nothing.
 */
#include "proctable/agent_kind.hpp"

#include <array>

namespace corvella::proctable {

namespace {
constexpr std::array<std::string_view, 4> kNames{"claude", "codex", "gemini", "opencode"};
}

std::string_view agent_kind_name(AgentKind kind) {
  return kNames[static_cast<std::size_t>(kind)];
}

std::optional<AgentKind> agent_kind_from_name(std::string_view name) {
  for (std::size_t i = 0; i < kNames.size(); ++i)
    if (kNames[i] == name) return static_cast<AgentKind>(i);
  return std::nullopt;
}

}  // namespace corvella::proctable
