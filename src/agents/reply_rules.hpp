#pragma once
// What "the reply" to a prompt is: the text rules shared by the local and
// remote reply lookups. Pure functions, no file access.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvella::agents {

// The text's pieces between runs of White_Space, joined by single spaces.
std::string collapse_whitespace(std::string_view text);

// A stretch of a file starting at `start_offset`, decoded (invalid UTF-8 as
// U+FFFD); from the middle of a file its first, possibly cut, line is dropped.
std::string skip_first_line(std::string_view bytes, std::uint64_t start_offset);

struct KeyReply {
  std::uint64_t lineOffset = 0;      // where the key's line starts in the searched text
  std::optional<std::string> reply;  // absent while there is no reply text yet
};

// The key rule: the first user message holding `key` (from the key's line
// on), and every assistant message after it to the end, joined by blank
// lines. With `from_start` false the text's first line may be cut, so keys
// in it are passed over.
std::optional<KeyReply> reply_after_prompt(std::string_view text, std::string_view key, bool from_start);

// The last-prompt rule's answer when a matching user message was found.
struct PromptReply {
  std::optional<std::string> reply;  // absent when nothing but white space follows yet
};

// The last user message (holding `prompt` once collapsed, when one is
// given) and the messages after it up to the next user message.
std::optional<PromptReply> reply_after_prompt_text(std::string_view text,
                                                   const std::optional<std::string>& prompt);

}  // namespace corvella::agents
