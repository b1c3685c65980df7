#pragma once
// The reply cache and read plan: callers poll for the reply to a key while
// the agent is still writing, so an unchanged file is answered without a
// read, a grown file is read only from the remembered key line (or only
// its appended part when the key was missing), and anything else is
// searched through growing tail windows. Shared by the local and remote
// lookups; the lock is never held while a file is read.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace corvella::agents {

// The tail windows: 256 KiB, 1 MiB, 4 MiB, 16 MiB.
inline constexpr std::array<std::uint64_t, 4> REPLY_TAIL_STEPS = {262'144, 1'048'576, 4'194'304, 16'777'216};

// A file's modification stamp; absent when the time lies before 1970.
using ReplyStamp = std::optional<std::uint64_t>;

struct ReplyFound {
  ReplyStamp stamp;
  std::optional<std::string> reply;
  std::uint64_t lineOffset = 0;  // in the file
  std::uint64_t size = 0;
};

struct ReplyMissing {
  ReplyStamp stamp;
  std::uint64_t size = 0;
};

using ReplyCacheEntry = std::variant<ReplyFound, ReplyMissing>;

struct PlanCached {
  std::optional<std::string> reply;
};
struct PlanReadFrom {
  std::uint64_t offset;
};
struct PlanReadTails {};
using ReplyPlan = std::variant<PlanCached, PlanReadFrom, PlanReadTails>;

// An answer of a lookup step: the reply text, or none yet.
struct ReplyAnswer {
  std::optional<std::string> reply;
};

std::optional<ReplyCacheEntry> reply_cache_get(const std::string& path, const std::string& key);
// Stores `entry`, or removes the pair's entry when it is none.
void reply_cache_put(const std::string& path, const std::string& key, std::optional<ReplyCacheEntry> entry);
void clear_reply_cache();
std::size_t reply_cache_size();

ReplyPlan reply_cache_plan(const std::string& path, const std::string& key, std::uint64_t size,
                           ReplyStamp stamp);

// After `PlanReadFrom`: the file's bytes from `offset` to `size`. None means
// rescan (a full tail search follows).
std::optional<ReplyAnswer> reply_from_appended_text(const std::string& path, const std::string& key,
                                                    std::uint64_t size, ReplyStamp stamp,
                                                    std::uint64_t offset, std::string_view bytes);

// One tail window: the file's bytes from `start_offset` to `size`. None
// means the key is not in it.
std::optional<ReplyAnswer> reply_from_tail(const std::string& path, const std::string& key,
                                           std::uint64_t size, ReplyStamp stamp, std::uint64_t start_offset,
                                           std::string_view bytes);

// The full tail search over a reader of byte ranges; `read(start, end)`
// answers the bytes or an error text.
template <typename Read>
auto reply_tail_search(const std::string& path, const std::string& key, std::uint64_t size, ReplyStamp stamp,
                       Read&& read) -> std::expected<std::optional<std::string>, std::string> {
  for (const std::uint64_t window : REPLY_TAIL_STEPS) {
    const std::uint64_t start = window <= size ? size - window : 0;
    auto bytes = read(start, size);
    if (!bytes) return std::unexpected(bytes.error());
    if (auto answer = reply_from_tail(path, key, size, stamp, start, *bytes)) return std::move(answer->reply);
    if (window >= size) break;
  }
  reply_cache_put(path, key, ReplyMissing{stamp, size});
  return std::nullopt;
}

}  // namespace corvella::agents
