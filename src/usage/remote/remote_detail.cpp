#include "usage/remote/remote_detail.hpp"

#include "common/blocking.hpp"
#include "common/unicode.hpp"
#include "ssh/ordered_flight.hpp"
#include "ssh/sftp_remote_read.hpp"
#include "usage/grouping.hpp"
#include "usage/project_label.hpp"
#include "usage/readers.hpp"
#include "usage/remote/remote_cache.hpp"

#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <deque>
#include <memory>
#include <unordered_set>

namespace corvella::usage::remote {

namespace asio = boost::asio;

namespace {

bool has_chat_suffix(std::string_view name) {
  return (name.size() >= 5 && name.ends_with(".json")) || (name.size() >= 6 && name.ends_with(".jsonl"));
}

// What one file's fetch found out and moved, before anything is applied.
struct LogFetch {
  std::optional<LogFileFacts> facts;  // none: not a file the scan may open
  bool unchanged = false;
  bool reset = false;
  bool cut = false;
  std::uint64_t begin = 0;
  std::optional<std::string> bytes;  // none: the read failed
};

// The cached entry's figures when its fetch started.
struct EntryStamp {
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
  std::uint32_t mtime = 0;
};

// One Claude or Codex log's fetch: its facts, what to read from the cache's
// figures, and the bytes. It touches nothing shared, so several run at once.
asio::awaitable<LogFetch> fetch_log(RemoteScan scan, ssh::RemoteWalkEntry found, EntryStamp was) {
  LogFetch out;
  out.facts = co_await readable_remote_file(scan, found.path, found.permissions, found.size, found.mtime);
  if (!out.facts) co_return out;
  const std::uint64_t size = out.facts->size;
  if (was.size == size && size != 0 && was.mtime == out.facts->mtime) {
    out.unchanged = true;
    co_return out;
  }
  std::uint64_t begin = was.offset;
  if (size < begin || size - begin > kDetailFileCap) {
    out.reset = true;
    begin = 0;
  }
  out.cut = begin == 0 && size > kDetailFileCap;
  if (out.cut) begin = size - kDetailFileCap;
  out.begin = begin;
  out.bytes = co_await ssh::read_remote_file_from(scan.sftp, found.path, begin, size - begin, scan.deadline);
  co_return out;
}

// The most a fetch can hold: the bytes after the cached offset (a link's
// size is known only after its STAT, so it counts as a whole cap).
std::uint64_t fetch_budget(const ssh::RemoteWalkEntry& f, const EntryStamp& was) {
  const bool link = f.permissions && (*f.permissions & ssh::sftp::kTypeMask) == ssh::sftp::kTypeLink;
  if (link) return kDetailFileCap;
  const std::uint64_t after = f.size >= was.offset ? f.size - was.offset : f.size;
  return std::min(after, kDetailFileCap);
}

struct Parsed {
  LogReaderState state;
  std::vector<UsageRecord> records;
  std::uint64_t consumed = 0;
};

struct LogFile {
  ssh::RemoteWalkEntry found;
  bool codex = false;
};

class DetailScan {
 public:
  DetailScan(const RemoteScan& scan, ServerUsageFiles& files, std::uint32_t start_seconds,
             DetailOptions options)
      : scan_(scan), files_(files), start_seconds_(start_seconds), options_(std::move(options)) {}

  // The Claude and Codex logs, only what was appended since the last read:
  // a few files fetched at once, applied in walk order.
  asio::awaitable<void> appended_logs(const std::vector<LogFile>& logs) {
    struct InFlight {
      const LogFile* log;
      std::uint64_t budget;
    };
    ssh::OrderedFlight<LogFetch> fetches(co_await asio::this_coro::executor);
    const std::size_t most = std::max(1u, options_.files_in_flight);
    std::deque<InFlight> flight;
    std::uint64_t held = 0;
    std::size_t next = 0;
    while (true) {
      while (next < logs.size() && flight.size() < most && !scan_.expired()) {
        const LogFile& log = logs[next];
        if (log.found.mtime < start_seconds_) {
          if (files_.contains(log.found.path)) seen_.insert(log.found.path);
          ++next;
          continue;
        }
        const EntryStamp was = stamp_of(log.found.path);
        const std::uint64_t budget = fetch_budget(log.found, was);
        if (!flight.empty() && held + budget > options_.bytes_in_flight) break;
        fetches.start(fetch_log(scan_, log.found, was));
        flight.push_back({&log, budget});
        held += budget;
        ++next;
      }
      if (flight.empty()) co_return;
      const InFlight front = flight.front();
      flight.pop_front();
      co_await apply(*front.log, co_await fetches.next());
      held -= front.budget;
    }
  }

  // The Gemini chat folders below `tmp`.
  asio::awaitable<void> gemini(const std::string& tmp, const std::vector<ssh::sftp::NameEntry>& listing) {
    for (const auto& folder_entry : listing) {
      if (scan_.expired()) co_return;
      if (folder_entry.name == "." || folder_entry.name == ".." || !is_folder(folder_entry.attrs)) continue;
      const std::string folder = ssh::join_remote(tmp, folder_entry.name);
      const std::string chats = folder + "/chats";
      auto files = co_await scan_.sftp->read_dir(chats, scan_.deadline);
      if (!files) continue;
      SharedText project;
      for (const auto& f : *files) {
        if (scan_.expired()) co_return;
        if (!has_chat_suffix(f.name)) continue;
        const std::string path = chats + "/" + f.name;
        const std::uint32_t listed_mtime = f.attrs.mtime.value_or(0);
        if (listed_mtime < start_seconds_) {
          if (files_.contains(path)) seen_.insert(path);
          continue;
        }
        auto facts = co_await readable_remote_file(scan_, path, f.attrs.permissions, f.attrs.size.value_or(0),
                                                listed_mtime);
        if (!facts) continue;
        seen_.insert(path);
        if (auto it = files_.find(path);
            it != files_.end() && it->second.size == facts->size && it->second.mtime == facts->mtime)
          continue;
        if (!project) project = co_await project_root(folder, folder_entry.name);
        std::vector<UsageRecord> records;
        if (auto text = co_await read_remote_tail(scan_, path, facts->size, kDetailFileCap))
          read_gemini_usage(*text, project, records);
        files_[path] = RemoteUsageFile{{}, std::move(records), facts->size, facts->size, facts->mtime};
      }
    }
  }

  // Drops the entries of files this scan did not meet.
  void prune() {
    std::erase_if(files_, [this](const auto& kv) { return !seen_.contains(kv.first); });
  }

 private:
  EntryStamp stamp_of(const std::string& path) const {
    auto it = files_.find(path);
    if (it == files_.end()) return {};
    return {it->second.offset, it->second.size, it->second.mtime};
  }

  // One fetched log, in walk order: the cache entry moves on by the
  // complete lines read.
  asio::awaitable<void> apply(const LogFile& log, LogFetch got) {
    if (!got.facts) co_return;
    const std::string& path = log.found.path;
    RemoteUsageFile& entry = files_[path];
    seen_.insert(path);
    if (got.unchanged) co_return;
    if (got.reset) entry = RemoteUsageFile{};
    if (!got.bytes) co_return;
    const std::uint64_t size = got.facts->size;
    const bool whole = got.bytes->size() == size - got.begin;
    std::uint64_t skipped = 0;
    if (got.cut) {
      const auto lf = got.bytes->find('\n');
      if (lf == std::string::npos) co_return;
      skipped = lf + 1;
    }
    auto parsed = co_await parse(log.codex, std::move(*got.bytes), skipped, entry.state);
    // A reader that failed outright leaves the entry where it was: the next
    // scan tries the same bytes again.
    if (!parsed) co_return;
    entry.state = std::move(parsed->state);
    entry.records.insert(entry.records.end(), std::make_move_iterator(parsed->records.begin()),
                         std::make_move_iterator(parsed->records.end()));
    entry.offset = got.begin + skipped + parsed->consumed;
    // A read cut short (an error, or the command's limit) keeps what it
    // consumed but not the file's stamp: the next scan goes on from the
    // offset instead of taking the file for read.
    entry.size = whole ? size : 0;
    entry.mtime = whole ? got.facts->mtime : 0;
  }

  // The reader runs on the workers with its own copy of the state and the
  // bytes moved in, so that nothing it touches belongs to a coroutine that
  // may be gone; its records are new ones, appended by the caller.
  asio::awaitable<std::optional<Parsed>> parse(bool codex, std::string bytes, std::uint64_t skip,
                                               LogReaderState state) {
    auto job = [codex, bytes = std::move(bytes), skip, state = std::move(state)]() mutable {
      Parsed out;
      out.consumed = read_claude_usage(codex, std::string_view(bytes).substr(skip), state, out.records);
      out.state = std::move(state);
      return out;
    };
    if (!options_.workers) co_return job();
    auto ran = co_await common::run_blocking(options_.workers, std::move(job));
    if (!ran) co_return std::nullopt;
    co_return std::move(*ran);
  }

  asio::awaitable<SharedText> project_root(const std::string& folder, const std::string& name) {
    const std::string marker = folder + "/.project_root";
    auto facts = co_await readable_marker(marker);
    if (facts) {
      if (auto text = co_await read_remote_tail(scan_, marker, kProjectRootCap, kProjectRootCap)) {
        const std::string_view root = common::trim_white_space(*text);
        if (!root.empty()) co_return make_text(root);
      }
    }
    std::string fallback(kGeminiProjectMarker);
    fallback += name;
    co_return make_text(fallback);
  }

  // The marker is opened only when it is a regular file (or a link to one).
  asio::awaitable<bool> readable_marker(const std::string& path) {
    auto attrs = co_await scan_.sftp->lstat(path, scan_.deadline);
    if (!attrs) co_return false;
    co_return (co_await readable_remote_file(scan_, path, attrs->permissions, 0, 0)).has_value();
  }

  const RemoteScan& scan_;
  ServerUsageFiles& files_;
  std::uint32_t start_seconds_;
  DetailOptions options_;
  std::unordered_set<std::string> seen_;
};

std::uint32_t start_seconds_of(const DetailWindow& w) {
  const std::int64_t from = std::min(w.now_ms - kRecentWindowMs, w.from_ms);
  if (from <= 0) return 0;
  return static_cast<std::uint32_t>(std::min<std::int64_t>(from / 1000, UINT32_MAX));
}

}  // namespace

asio::awaitable<UsageDetail> scan_remote_usage_detail(const RemoteScan& scan, std::string server_id,
                                                      std::vector<std::string> projects, DetailWindow window,
                                                      DetailOptions options) {
  const std::string home = co_await resolve_remote_home(scan);
  const std::vector<std::string> folders = expand_remote_projects(home, projects);
  // Ends with this scan however it ends, so that what was read is kept.
  RemoteUsageLease lease(std::move(server_id));
  DetailScan detail(scan, lease.files(), start_seconds_of(window), std::move(options));
  UsageDetail out;

  const std::pair<std::string_view, std::uint8_t> roots[] = {{"/.claude/projects", kClaude},
                                                             {"/.codex/sessions", kCodex}};
  std::vector<LogFile> logs;
  for (const auto& [suffix, kind] : roots) {
    const std::string root = home + std::string(suffix);
    if (!co_await scan.sftp->read_dir(root, scan.deadline)) continue;
    out.agents.emplace_back(agent_name(kind));
    std::vector<ssh::RemoteWalkEntry> found;
    co_await ssh::sftp_walk_remote(scan.sftp, root, found, scan.deadline);
    for (auto& f : found) logs.push_back({std::move(f), kind == kCodex});
  }
  co_await detail.appended_logs(logs);
  const std::string tmp = home + "/.gemini/tmp";
  if (auto listing = co_await scan.sftp->read_dir(tmp, scan.deadline)) {
    out.agents.emplace_back(agent_name(kGemini));
    co_await detail.gemini(tmp, *listing);
  }
  // A scan cut short by its limit has not met every file: pruning then
  // would throw away what the next scan would find unchanged.
  if (!scan.expired()) detail.prune();

  UsageGrouping grouping(window.from_ms, window.to_ms, window.now_ms, folders, "");
  for (const auto& [path, entry] : lease.files())
    for (const auto& r : entry.records) grouping.add(r);
  out.rows = grouping.rows();
  out.recent = grouping.recent();
  co_return out;
}

}  // namespace corvella::usage::remote
