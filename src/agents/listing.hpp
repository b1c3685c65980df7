#pragma once
// The newest conversations of the Claude Code, Codex and Gemini CLI stores
// on this PC, each summed up from the head of its file.

#include <boost/json/fwd.hpp>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvella::agents {

struct ConversationEntry {
  std::string sessionId;
  std::string agent;  // "claude", "codex" or "gemini"
  std::string title;  // never empty
  std::optional<std::string> cwd;
  std::uint64_t mtimeMs = 0;
  std::string path;
  bool operator==(const ConversationEntry&) const = default;
};

inline constexpr std::size_t kListingMaxEntries = 60;
inline constexpr std::size_t kSummaryHeadBytes = 49'152;

// {"sessionId","agent","title","cwd","mtimeMs","path"} in that order.
boost::json::value entry_to_json(const ConversationEntry& entry);

// One entry from the decoded head of a conversation file, or none when the
// file is not to be listed (a sub-agent's, or one without id or title).
std::optional<ConversationEntry> read_conversation_summary(std::string_view agent, std::string_view text,
                                                           std::uint64_t mtime_ms, std::string_view path,
                                                           const std::optional<std::string>& project_root);

// Whether a Codex `session_meta` payload names a sub-agent's conversation.
bool is_subagent_session(const boost::json::value& payload);

// A prompt or summary as a one-line title of at most 100 characters and "…".
std::string shorten_title(std::string_view text);

// The 60 newest listable conversations, newest first.
std::expected<std::vector<ConversationEntry>, std::string> list_local_conversations(
    const std::filesystem::path& home);
std::expected<std::vector<ConversationEntry>, std::string> list_local_conversations();

}  // namespace corvella::agents
