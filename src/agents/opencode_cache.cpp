/*
 * Remembers what opencode runs gave, keyed by the caller's string and guarded by a stamp of the
 * database and its write-ahead log. A lookup answers only while that stamp matches and the entry
 * is young. The caller stamps before a run to look up, then stamps again afterwards for restamp
 * and store.
 */
#include "agents/opencode_cache.hpp"

#include "agents/file_io.hpp"

#include <cstdlib>

namespace corvella::agents {

namespace fs = std::filesystem;

std::optional<FileStamp> file_stamp(const fs::path& folder, std::string_view name) {
  const auto info = file_info(folder / name);
  if (!info || !info->mtime_ns) return std::nullopt;
  return FileStamp{info->size, *info->mtime_ns};
}

fs::path opencode_data_dir(const fs::path& home) {
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg) return fs::path(xdg) / "opencode";
  return home / ".local" / "share" / "opencode";
}

std::optional<DbStamp> opencode_db_stamp(const fs::path& home) {
  const fs::path dir = opencode_data_dir(home);
  const auto db = file_stamp(dir, "opencode.db");
  if (!db) return std::nullopt;
  // A missing log becomes a zero stamp, so its appearing or vanishing changes the whole stamp and
  // older entries stop matching.
  return DbStamp{*db, file_stamp(dir, "opencode.db-wal").value_or(FileStamp{})};
}

std::optional<OpencodeOutcome> OpencodeOutputCache::lookup(const std::string& key, const DbStamp& stamp,
                                                           Clock::time_point now) const {
  const auto entry = entries_.get(key);
  if (!entry || entry->stamp != stamp) return std::nullopt;
  // The cast drops fractions: at 9.9 s the count is 9 and the entry still answers, at 10.0 s it
  // does not.
  if (std::chrono::duration_cast<std::chrono::seconds>(now - entry->storedAt).count() > 9)
    return std::nullopt;
  return entry->outcome;
}

void OpencodeOutputCache::store(const std::string& key, const DbStamp& stamp, OpencodeOutcome outcome,
                                Clock::time_point now) {
  entries_.put(key, Entry{stamp, now, std::move(outcome)});
}

void OpencodeOutputCache::restamp(const DbStamp& before, const DbStamp& after) {
  entries_.for_each([&](const std::string&, Entry& e) {
    // storedAt is left alone, so a new stamp does not lengthen an entry's life.
    if (e.stamp == before) e.stamp = after;
  });
}

OpencodeOutputCache& opencode_output_cache() {
  static OpencodeOutputCache cache;
  return cache;
}

}  // namespace corvella::agents
