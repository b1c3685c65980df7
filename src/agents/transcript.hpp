#pragma once
// Turns the text of a conversation file of Claude Code, Codex or Gemini CLI
// (or the Claude-shaped lines made of an OpenCode export) into its turns.
// Records are recognised line by line whatever agent wrote them; anything
// unrecognised is skipped, so reading content never fails.

#include <boost/json/fwd.hpp>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvella::agents {

struct ConversationMessage {
  std::string role;  // "user" or "assistant"
  std::string text;  // trimmed; consecutive turns of one role are joined
  bool operator==(const ConversationMessage&) const = default;
};

// Gemini's working record while one file is read.
struct GeminiMessage {
  std::string id;
  std::string role;
  std::string text;
};

inline constexpr std::size_t kTranscriptTailBytes = 262'144;
inline constexpr std::size_t kTranscriptMaxTurns = 80;

// The turns of a conversation text, oldest first, at most the last 80.
std::vector<ConversationMessage> read_conversation(std::string_view text);

// The text of a message's content: a string itself, or the `text` of the
// first text-like object of a list.
std::optional<std::string> message_text(const boost::json::value& content);

// Adds one turn: trimmed, noise prompts dropped, joined to the previous turn
// of the same role with a blank line.
void push_message(std::vector<ConversationMessage>& list, std::string_view role, std::string_view text);

// Texts that are no prompt of the user's: empty, or beginning (after white
// space) with "<", "Caveat:" or "[Request interrupted".
bool is_noise_prompt(std::string_view text);

void gemini_upsert_message(std::vector<GeminiMessage>& list, const boost::json::value& record,
                           std::uint64_t line_index);
void gemini_patch_message(std::vector<GeminiMessage>& list, const boost::json::value& update);

// The transcript of a file whose path came from the front-end: checked to
// lie inside the agents' stores, at most its last 262,144 bytes read.
std::expected<std::vector<ConversationMessage>, std::string> read_conversation_log(
    const std::filesystem::path& home, std::string_view path);
std::expected<std::vector<ConversationMessage>, std::string> read_conversation_log(std::string_view path);

// The JSON array the front-end gets: [{"role":…,"text":…},…].
boost::json::value messages_to_json(const std::vector<ConversationMessage>& messages);

}  // namespace corvella::agents
