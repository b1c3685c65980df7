#pragma once
// Which of an agent's conversations belong to a working folder and were
// written to since a given time: the candidates for a pane that runs that
// agent in that folder.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvella::agents {

struct FolderConversation {
  std::string id;
  std::optional<std::uint64_t> createdMs;  // the file's birth time; absent where none is kept
  std::uint64_t updatedMs = 0;
  bool operator==(const FolderConversation&) const = default;
};

// The conversations of `agent` ("claude", "codex", "gemini", "opencode") for
// `cwd` updated no earlier than two seconds before `since_ms`, in the order
// met; never fails (what cannot be read is left out).
std::vector<FolderConversation> list_conversations_for_cwd(const std::filesystem::path& home,
                                                           std::string_view agent, std::string_view cwd,
                                                           std::uint64_t since_ms);
std::vector<FolderConversation> list_conversations_for_cwd(std::string_view agent, std::string_view cwd,
                                                           std::uint64_t since_ms);

// The sessions of `opencode session list --format json` output for `cwd`.
std::vector<FolderConversation> parse_opencode_sessions(std::string_view output, std::string_view cwd,
                                                        std::uint64_t lower_bound);

}  // namespace corvella::agents
