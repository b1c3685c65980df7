/*
 * Finds what an agent answered to a prompt, first in the conversation known for the pane, then in
 * other recent ones of the same folder. Both searches share one lookup, which takes OpenCode's
 * text from an export and reads other agents' files in tail windows. Its result has three states
 * that callers must keep apart: an error text, a success without text (the prompt is there but
 * unanswered) and a success with the reply.
 */
#include "agents/since_prompt.hpp"

#include "agents/file_io.hpp"
#include "agents/folder_conversations.hpp"
#include "agents/opencode_export.hpp"
#include "agents/reply_cache.hpp"
#include "agents/reply_rules.hpp"
#include "agents/store_paths.hpp"
#include "common/file_error.hpp"
#include "platform/home.hpp"

#include <algorithm>

namespace corvella::agents {

namespace fs = std::filesystem;

std::expected<std::optional<std::string>, std::string> reply_since_last_prompt(
    const fs::path& home, std::string_view agent, std::string_view conversation_id,
    const std::optional<std::string>& prompt, std::size_t steps) {
  const std::string not_found(prompt ? kPromptNotFound : kNoPromptYet);
  if (agent == "opencode") {
    const OpencodeOutcome exported = opencode_export(home, conversation_id);
    if (!exported.ok) return std::unexpected(exported.text);
    auto found = reply_after_prompt_text(exported.text, prompt);
    if (!found) return std::unexpected(not_found);
    return std::move(found->reply);
  }
  const auto file = find_conversation_file(home, agent, conversation_id);
  if (!file)
    return std::unexpected("its conversation (" + std::string(conversation_id) +
                           ") has no transcript on this computer yet");
  auto opened = ReadFile::open(*file);
  if (!opened) return std::unexpected(common::os_error(opened.error()));
  const auto info = opened->info();
  if (!info) return std::unexpected(common::os_error(info.error()));
  const std::uint64_t size = info->size;
  // `steps` beyond the table's length is capped, so a caller may pass any number.
  for (std::size_t i = 0; i < std::min(steps, REPLY_TAIL_STEPS.size()); ++i) {
    const std::uint64_t window = REPLY_TAIL_STEPS[i];
    // A window larger than the file starts at 0; for 1000 bytes of a 300-byte file the unsigned
    // difference would wrap round.
    const std::uint64_t start = window <= size ? size - window : 0;
    auto bytes = opened->read_range(start, size);
    if (!bytes) return std::unexpected(common::os_error(bytes.error()));
    // A prompt that has no reply yet also ends the search, as a success without text.
    if (auto found = reply_after_prompt_text(skip_first_line(*bytes, start), prompt))
      return std::move(found->reply);
    // This window already reached the start of the file, so a further one could show nothing new.
    if (window >= size) break;
  }
  return std::unexpected(not_found);
}

std::expected<std::optional<std::string>, std::string> reply_since_last_prompt(
    std::string_view agent, std::string_view conversation_id, const std::optional<std::string>& prompt,
    std::size_t steps) {
  return reply_since_last_prompt(platform::home_dir(), agent, conversation_id, prompt, steps);
}

std::optional<FolderMatch> pane_reply_since_prompt(const fs::path& home, std::string_view agent,
                                                   std::string_view cwd, std::uint64_t since_ms,
                                                   std::string_view prompt,
                                                   const std::vector<std::string>& excluded_ids) {
  if (prompt.empty() || agent == "opencode") return std::nullopt;
  auto candidates = list_conversations_for_cwd(home, agent, cwd, since_ms);
  // Excluded conversations go before the cut to four below, so they take no place from a real
  // candidate.
  std::erase_if(candidates, [&](const FolderConversation& c) {
    return std::find(excluded_ids.begin(), excluded_ids.end(), c.id) != excluded_ids.end();
  });
  // Newest first; conversations with equal times keep their listing order.
  std::stable_sort(
      candidates.begin(), candidates.end(),
      [](const FolderConversation& a, const FolderConversation& b) { return a.updatedMs > b.updatedMs; });
  if (candidates.size() > 4) candidates.resize(4);

  std::optional<FolderMatch> match;
  std::size_t matches = 0;
  const std::optional<std::string> wanted{std::string(prompt)};
  for (const auto& c : candidates) {
    auto reply = reply_since_last_prompt(home, agent, c.id, wanted, 2);
    if (!reply) continue;  // only disqualifies this candidate
    ++matches;
    match = FolderMatch{c.id, std::move(*reply)};
  }
  // With the same prompt in two conversations there is no telling which one the pane is in, so
  // neither is returned.
  if (matches != 1) return std::nullopt;
  return match;
}

std::expected<std::optional<std::string>, std::string> since_prompt_reply(const fs::path& home,
                                                                          const SincePromptRequest& r) {
  auto first = reply_since_last_prompt(home, r.agent, r.conversationId, r.prompt, 4);
  // Any error of the first lookup, not just a missing prompt, leads on to the folder search,
  // provided both a prompt and a folder are given.
  if (!r.prompt || first || !r.cwd) return first;
  if (auto other = pane_reply_since_prompt(home, r.agent, *r.cwd, r.sinceMs, *r.prompt, r.excludedIds))
    return std::move(other->reply);
  // When the folder search settles on nothing, the caller gets the error about the pane's own
  // conversation.
  return first;
}

std::expected<std::optional<std::string>, std::string> since_prompt_reply(const SincePromptRequest& request) {
  return since_prompt_reply(platform::home_dir(), request);
}

}  // namespace corvella::agents
