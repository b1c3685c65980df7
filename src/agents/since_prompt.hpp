#pragma once
// The reply to the last prompt typed into a pane, read from the conversation
// the pane's agent is known to be in, or, when the prompt is not there
// (the agent moved to another conversation of the folder), from the one
// other recent conversation of the folder that holds it. Blocking work.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvella::agents {

// The answer when the pane's last prompt is not in its conversation.
inline constexpr std::string_view kPromptNotFound =
    "your last prompt is not in its conversation — it may not have been submitted, or the pane has moved to "
    "another conversation (try without --since-prompt)";
inline constexpr std::string_view kNoPromptYet = "its conversation has no prompt in it yet";

struct SincePromptRequest {
  std::string agent;           // "claude" when attribution gave none
  std::string conversationId;  // the conversation the pane is known to be in
  std::vector<std::string> excludedIds;
  std::optional<std::string> prompt;  // collapsed, at most 120 characters
  std::optional<std::string> cwd;
  std::uint64_t sinceMs = 0;
};

// The reply (none when nothing follows the prompt yet) or an error text;
// `steps` is how many tail windows may be read.
std::expected<std::optional<std::string>, std::string> reply_since_last_prompt(
    const std::filesystem::path& home, std::string_view agent, std::string_view conversation_id,
    const std::optional<std::string>& prompt, std::size_t steps);
std::expected<std::optional<std::string>, std::string> reply_since_last_prompt(
    std::string_view agent, std::string_view conversation_id, const std::optional<std::string>& prompt,
    std::size_t steps);

struct FolderMatch {
  std::string id;
  std::optional<std::string> reply;
};

// The one recent conversation of the folder, other than the excluded ones,
// that holds the prompt; none when no or several do.
std::optional<FolderMatch> pane_reply_since_prompt(const std::filesystem::path& home, std::string_view agent,
                                                   std::string_view cwd, std::uint64_t since_ms,
                                                   std::string_view prompt,
                                                   const std::vector<std::string>& excluded_ids);

std::expected<std::optional<std::string>, std::string> since_prompt_reply(const std::filesystem::path& home,
                                                                          const SincePromptRequest& request);
std::expected<std::optional<std::string>, std::string> since_prompt_reply(const SincePromptRequest& request);

}  // namespace corvella::agents
