/*
 * Finds the reply to a keyed prompt in a conversation kept on this machine. For "opencode" the
 * text comes from an export and is searched afresh each time; for other agents the conversation
 * file is opened once and the reply cache decides how much of it is read.
 */
#include "agents/reply_local.hpp"

#include "agents/file_io.hpp"
#include "agents/opencode_export.hpp"
#include "agents/reply_cache.hpp"
#include "agents/reply_rules.hpp"
#include "agents/store_paths.hpp"
#include "common/file_error.hpp"
#include "common/unicode.hpp"
#include "platform/home.hpp"

namespace corvella::agents {

std::expected<std::optional<std::string>, std::string> read_reply_local(const std::filesystem::path& home,
                                                                        std::string_view agent,
                                                                        std::string_view session_id,
                                                                        std::string_view key) {
  if (agent == "opencode") {
    const OpencodeOutcome exported = opencode_export(home, session_id);
    if (!exported.ok) return std::unexpected(exported.text);
    // The export is searched from its first line, as it is not a tail window. A key that is not
    // found gives none, the same as a prompt without an answer yet.
    auto rule = reply_after_prompt(exported.text, key, true);
    return rule ? std::move(rule->reply) : std::nullopt;
  }
  const auto file = find_conversation_file(home, agent, session_id);
  if (!file) return std::unexpected("no such conversation");
  auto opened = ReadFile::open(*file);
  if (!opened) return std::unexpected(common::os_error(opened.error()));
  const auto info = opened->info();
  if (!info) return std::unexpected(common::os_error(info.error()));

  const std::string path = file->string();
  const std::string key_text(key);
  // Size and stamp are taken once, before any read. Bytes appended later are left for the next
  // call, which sees a size that differs from the cached one and reads again.
  const std::uint64_t size = info->size;
  const ReplyStamp stamp = info->mtime_ns;
  auto read = [&](std::uint64_t start, std::uint64_t end) -> std::expected<std::string, std::string> {
    auto bytes = opened->read_range(start, end);
    if (!bytes) return std::unexpected(common::os_error(bytes.error()));
    return std::move(*bytes);
  };

  const ReplyPlan plan = reply_cache_plan(path, key_text, size, stamp);
  if (const auto* cached = std::get_if<PlanCached>(&plan)) return cached->reply;
  if (const auto* from = std::get_if<PlanReadFrom>(&plan)) {
    auto bytes = read(from->offset, size);
    if (!bytes) return std::unexpected(bytes.error());
    // None here means that the key turned up in the appended bytes or the remembered line no
    // longer fits, so the full search below takes over.
    if (auto answer = reply_from_appended_text(path, key_text, size, stamp, from->offset, *bytes))
      return std::move(answer->reply);
  }
  return reply_tail_search(path, key_text, size, stamp, read);
}

std::expected<std::optional<std::string>, std::string> read_reply_local(std::string_view agent,
                                                                        std::string_view session_id,
                                                                        std::string_view key) {
  return read_reply_local(platform::home_dir(), agent, session_id, key);
}

}  // namespace corvella::agents
