#pragma once
// Outcomes of runs of the `opencode` program, remembered for 10 seconds
// while OpenCode's database files keep the same size and time.

#include "agents/clearing_cache.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvella::agents {

struct FileStamp {
  std::uint64_t size = 0;
  std::uint64_t modifiedNs = 0;  // nanoseconds since 1970 (enough until the year 2554)
  bool operator==(const FileStamp&) const = default;
};

using DbStamp = std::vector<FileStamp>;

// What a run printed (success) or why it failed; both are cached alike.
struct OpencodeOutcome {
  bool ok = false;
  std::string text;  // the output on success, the message on failure
  static OpencodeOutcome success(std::string out) { return {true, std::move(out)}; }
  static OpencodeOutcome failure(std::string message) { return {false, std::move(message)}; }
  bool operator==(const OpencodeOutcome&) const = default;
};

// The stamp of a file in `folder`; none when its metadata cannot be read or
// it was last written before 1970.
std::optional<FileStamp> file_stamp(const std::filesystem::path& folder, std::string_view name);

// OpenCode's data folder: $XDG_DATA_HOME/opencode when that is set and not
// empty, else ~/.local/share/opencode.
std::filesystem::path opencode_data_dir(const std::filesystem::path& home);

// opencode.db and opencode.db-wal (size and time 0 when missing); none when
// the database file has no stamp.
std::optional<DbStamp> opencode_db_stamp(const std::filesystem::path& home);

class OpencodeOutputCache {
 public:
  using Clock = std::chrono::steady_clock;

  // The outcome stored under `key` with `stamp` less than 10 whole seconds
  // before `now`.
  std::optional<OpencodeOutcome> lookup(const std::string& key, const DbStamp& stamp,
                                        Clock::time_point now) const;
  // A new key while 64 entries or more are held empties the cache first.
  void store(const std::string& key, const DbStamp& stamp, OpencodeOutcome outcome, Clock::time_point now);
  // Entries that held under `before` hold under `after` too: a run of
  // OpenCode changes its own database.
  void restamp(const DbStamp& before, const DbStamp& after);
  std::size_t size() const { return entries_.size(); }

 private:
  struct Entry {
    DbStamp stamp;
    Clock::time_point storedAt;
    OpencodeOutcome outcome;
  };
  ClearingCache<std::string, Entry> entries_{64};
};

// The cache of the whole process.
OpencodeOutputCache& opencode_output_cache();

}  // namespace corvella::agents
