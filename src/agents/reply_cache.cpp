/*
 * Remembers, per file and key, what the last search found and turns it into the cheapest next
 * step. A lookup asks reply_cache_plan first; after PlanReadFrom it hands the bytes to
 * reply_from_appended_text, and where that gives none it tries tail windows through
 * reply_from_tail. Plan and answer fetch the entry separately, so it may have changed in between.
 */
#include "agents/reply_cache.hpp"

#include "agents/clearing_cache.hpp"
#include "agents/reply_rules.hpp"
#include "common/unicode.hpp"

namespace corvella::agents {

namespace {

using Cache = ClearingCache<std::pair<std::string, std::string>, ReplyCacheEntry, StringPairHash>;

// One cache for the process, built at the first call. Local and remote lookups share it, and the
// "ssh:{server_id}:" prefix keeps their paths apart.
Cache& cache() {
  static Cache c(64);
  return c;
}

}  // namespace

std::optional<ReplyCacheEntry> reply_cache_get(const std::string& path, const std::string& key) {
  return cache().get({path, key});
}

void reply_cache_put(const std::string& path, const std::string& key, std::optional<ReplyCacheEntry> entry) {
  if (entry)
    cache().put({path, key}, std::move(*entry));
  else
    cache().erase({path, key});
}

void clear_reply_cache() {
  cache().clear();
}

std::size_t reply_cache_size() {
  return cache().size();
}

// A key of 20 bytes that was missing at size 1000 is looked for from byte 980 once the file has
// grown. A found key is read again from its own line, also when only the stamp changed. After a
// file has shrunk, remembered offsets are not used.
ReplyPlan reply_cache_plan(const std::string& path, const std::string& key, std::uint64_t size,
                           ReplyStamp stamp) {
  const auto entry = reply_cache_get(path, key);
  if (!entry) return PlanReadTails{};
  if (const auto* missing = std::get_if<ReplyMissing>(&*entry)) {
    if (size == missing->size && stamp == missing->stamp) return PlanCached{std::nullopt};
    // Back up by the key's length so that a key written across the old end
    // is still seen.
    if (size > missing->size)
      return PlanReadFrom{missing->size > key.size() ? missing->size - key.size() : 0};
    return PlanReadTails{};
  }
  const auto& found = std::get<ReplyFound>(*entry);
  if (size == found.size && stamp == found.stamp) return PlanCached{found.reply};
  if (size < found.size) return PlanReadTails{};
  return PlanReadFrom{found.lineOffset};
}

std::optional<ReplyAnswer> reply_from_appended_text(const std::string& path, const std::string& key,
                                                    std::uint64_t size, ReplyStamp stamp,
                                                    std::uint64_t offset, std::string_view bytes) {
  const auto entry = reply_cache_get(path, key);
  if (!entry) return std::nullopt;
  if (std::holds_alternative<ReplyMissing>(*entry)) {
    if (bytes.find(key) != std::string_view::npos) return std::nullopt;
    reply_cache_put(path, key, ReplyMissing{stamp, size});
    return ReplyAnswer{std::nullopt};
  }
  const auto& found = std::get<ReplyFound>(*entry);
  if (found.lineOffset != offset) return std::nullopt;
  // The key must still be in the first line; otherwise the remembered offset is stale, the entry
  // is dropped and the caller rescans.
  const std::string_view first_line = bytes.substr(0, bytes.find('\n'));
  if (!bytes.empty() && first_line.find(key) != std::string_view::npos) {
    if (auto rule = reply_after_prompt(common::decode_utf8_lossy(bytes), key, true)) {
      reply_cache_put(path, key, ReplyFound{stamp, rule->reply, found.lineOffset, size});
      return ReplyAnswer{std::move(rule->reply)};
    }
  }
  reply_cache_put(path, key, std::nullopt);
  return std::nullopt;
}

std::optional<ReplyAnswer> reply_from_tail(const std::string& path, const std::string& key,
                                           std::uint64_t size, ReplyStamp stamp, std::uint64_t start_offset,
                                           std::string_view bytes) {
  auto rule = reply_after_prompt(common::decode_utf8_lossy(bytes), key, start_offset == 0);
  if (!rule) return std::nullopt;
  // Offsets in the decoded text equal file offsets only while the bytes
  // before the key's line were valid UTF-8.
  const std::size_t before = std::min<std::uint64_t>(bytes.size(), rule->lineOffset);
  // One invalid byte can decode to the three bytes of U+FFFD and shift what follows by two. The
  // offset is then not stored, but the answer is still returned and the next poll searches again.
  if (common::is_valid_utf8(bytes.substr(0, before)))
    reply_cache_put(path, key, ReplyFound{stamp, rule->reply, start_offset + rule->lineOffset, size});
  return ReplyAnswer{std::move(rule->reply)};
}

}  // namespace corvella::agents
