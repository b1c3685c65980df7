#include "usage/usage_cache.hpp"

#include "common/file_read.hpp"
#include "common/unicode.hpp"
#include "usage/project_label.hpp"
#include "usage/readers.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <system_error>
#include <thread>

namespace corvella::usage {

namespace fs = std::filesystem;

namespace {

// Appended bytes are read in pieces of this size (a longer line grows the
// buffer), so memory stays flat however much a log grew.
constexpr std::size_t kChunk = 2u << 20;
// Files read whole: a Gemini chat keeps a whole conversation, an OpenCode
// file one message. Bigger files are left out rather than filling memory.
constexpr std::size_t kGeminiChatMaxBytes = 256u << 20;
constexpr std::size_t kOpencodeMessageMaxBytes = 16u << 20;
// `.project_root` holds one folder path.
constexpr std::size_t kProjectRootMaxBytes = 64u << 10;

std::optional<FileStamp> stamp_of(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return std::nullopt;
  return FileStamp{static_cast<std::uint64_t>(st.st_size),
                   static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

ssize_t pread_retry(int fd, char* buf, std::size_t n, std::uint64_t at) {
  for (;;) {
    const ssize_t got = ::pread(fd, buf, n, static_cast<off_t>(at));
    if (got >= 0 || errno != EINTR) return got;
  }
}

// Reads an appended log from the entry's offset to its end, feeding whole
// lines to the reader as they come. False when the file could not be read.
bool read_appended(const fs::path& path, bool codex, UsageCacheEntry& e) {
  const auto file = common::RegularFile::open(path);
  if (!file) return false;
  // Left uninitialised: every byte handed on was read into it first.
  std::size_t capacity = kChunk;
  auto buf = std::make_unique_for_overwrite<char[]>(capacity);
  std::size_t kept = 0;  // bytes of an unfinished line at the front of buf
  std::uint64_t at = e.offset;
  for (;;) {
    if (kept == capacity) {
      auto bigger = std::make_unique_for_overwrite<char[]>(capacity * 2);
      std::memcpy(bigger.get(), buf.get(), kept);
      buf = std::move(bigger);
      capacity *= 2;
    }
    const ssize_t got = pread_retry(file->fd(), buf.get() + kept, capacity - kept, at);
    if (got < 0) return false;
    if (got == 0) return true;
    at += static_cast<std::uint64_t>(got);
    const std::size_t have = kept + static_cast<std::size_t>(got);
    const std::uint64_t used =
        read_claude_usage(codex, std::string_view(buf.get(), have), e.state, e.records);
    e.offset += used;
    kept = have - used;
    if (used > 0 && kept > 0) std::memmove(buf.get(), buf.get() + used, kept);
  }
}

void read_job(const WorkItem& item, const FileStamp& seen, UsageCacheEntry& e) {
  if (item.kind == kClaude || item.kind == kCodex) {
    if (seen.size < e.offset) {
      // Truncated or replaced by a shorter file: start over.
      e.records.clear();
      e.state.reset();
      e.offset = 0;
    } else if (seen.size == e.offset) {
      return;  // nothing new; the stamp stays as it was
    }
    if (!read_appended(item.path, item.kind == kCodex, e)) {
      e.records.clear();
      e.state.reset();
      e.offset = 0;
    }
    e.stamp = seen;
    return;
  }
  if (e.stamp && *e.stamp == seen) return;
  e.records.clear();
  const std::size_t limit = item.kind == kGemini ? kGeminiChatMaxBytes : kOpencodeMessageMaxBytes;
  if (auto bytes = common::read_whole_file(item.path, limit)) {
    const std::string decoded =
        common::is_valid_utf8(*bytes) ? std::string() : common::decode_utf8_lossy(*bytes);
    const std::string_view text = decoded.empty() ? std::string_view(*bytes) : std::string_view(decoded);
    if (item.kind == kGemini)
      read_gemini_usage(text, item.project ? item.project : make_text(""), e.records);
    else
      read_opencode_usage(text, e.records);
  }
  e.stamp = seen;
}

// At least four readers whatever the processor count: a reader spends much
// of its time copying file bytes in the kernel, so on two cores four readers
// still finish a large scan sooner than two (measured by the usage
// benchmark). Where there are more cores, one reader a core up to eight: the
// decoding of the lines is most of a first scan's time and divides evenly.
unsigned default_threads() { return std::clamp(std::thread::hardware_concurrency(), 4u, 8u); }

// The project of a Gemini chat folder: its `.project_root`, trimmed, or the
// marker with the folder's name.
SharedText gemini_folder_project(const fs::path& folder, std::string_view name) {
  if (auto bytes = common::read_whole_file(folder / ".project_root", kProjectRootMaxBytes);
      bytes && common::is_valid_utf8(*bytes)) {
    const std::string_view trimmed = common::trim_white_space(*bytes);
    if (!trimmed.empty()) return make_text(trimmed);
  }
  std::string marker(kGeminiProjectMarker);
  if (common::is_valid_utf8(name)) marker += name;
  return make_text(marker);
}

}  // namespace

std::vector<std::string> build_work_list(const AgentLogRoots& roots, std::vector<WorkItem>& items) {
  std::vector<std::string> agents;
  std::vector<fs::path> files;
  auto take = [&](std::uint8_t kind, const SharedText& project) {
    for (auto& f : files) items.push_back({std::move(f), kind, project});
    files.clear();
  };
  if (!roots.claude.empty()) {
    agents.emplace_back(agent_name(kClaude));
    for (const auto& root : roots.claude) collect_log_files(root, {"jsonl"}, 4, files);
    take(kClaude, nullptr);
  }
  if (roots.codex) {
    agents.emplace_back(agent_name(kCodex));
    collect_log_files(*roots.codex, {"jsonl"}, 5, files);
    take(kCodex, nullptr);
  }
  if (roots.gemini) {
    agents.emplace_back(agent_name(kGemini));
    if (DIR* dir = opendir(roots.gemini->c_str())) {
      while (const dirent* e = readdir(dir)) {
        const std::string_view name = e->d_name;
        if (name == "." || name == "..") continue;
        const fs::path folder = *roots.gemini / e->d_name;
        if (!is_folder(folder / "chats")) continue;
        const SharedText project = gemini_folder_project(folder, name);
        collect_log_files(folder / "chats", {"json", "jsonl"}, 0, files);
        take(kGemini, project);
      }
      closedir(dir);
    }
  }
  if (roots.opencode) {
    agents.emplace_back(agent_name(kOpencode));
    collect_log_files(*roots.opencode, {"json"}, 1, files);
    take(kOpencode, nullptr);
  }
  return agents;
}

CacheWalk::CacheWalk(UsageCacheMap& cache, std::int64_t since_ms, unsigned threads)
    : cache_(cache),
      // Milliseconds far outside any file time are held at the range's end.
      since_ns_(since_ms <= 0                      ? 0
                : since_ms > INT64_MAX / 1'000'000 ? INT64_MAX
                                                   : since_ms * 1'000'000),
      threads_(threads == 0 ? default_threads() : threads) {}

void CacheWalk::add(const WorkItem& item) {
  const auto stamp = stamp_of(item.path);
  if (!stamp) return;
  const std::string& key = item.path.native();
  if (stamp->mtime_ns < since_ns_) {
    // Older than the walk's window: kept as cached, never read.
    if (cache_.contains(key)) seen_.insert(key);
    return;
  }
  // A path met twice in one walk is read once.
  if (!seen_.insert(key).second) return;
  auto [it, created] = cache_.try_emplace(key);
  if (created) it->second.kind = item.kind;
  if (it->second.kind != item.kind) return;
  jobs_.push_back({&it->second, &item, *stamp});
}

void CacheWalk::run() {
  const std::size_t n = jobs_.size();
  const unsigned threads = static_cast<unsigned>(std::min<std::size_t>(threads_, n));
  if (threads <= 1) {
    for (const Job& j : jobs_) read_job(*j.item, j.seen, *j.entry);
  } else {
    // Each job owns its entry, so the reads need no lock among themselves.
    std::atomic<std::size_t> next{0};
    auto worker = [&] {
      for (std::size_t i; (i = next.fetch_add(1)) < n;)
        read_job(*jobs_[i].item, jobs_[i].seen, *jobs_[i].entry);
    };
    std::vector<std::jthread> pool;
    try {
      for (unsigned t = 1; t < threads; ++t) pool.emplace_back(worker);
    } catch (const std::system_error&) {
      // No more threads to be had: the ones running (this one at least)
      // take the remaining jobs.
    }
    worker();
  }
  jobs_.clear();
}

void CacheWalk::prune() {
  std::erase_if(cache_, [&](const auto& kv) { return !seen_.contains(kv.first); });
}

std::vector<std::string> collect_agent_usage(UsageCacheMap& cache, const AgentLogRoots& roots,
                                             std::int64_t since_ms, unsigned threads) {
  std::vector<WorkItem> items;
  auto agents = build_work_list(roots, items);
  CacheWalk walk(cache, since_ms, threads);
  for (const auto& item : items) walk.add(item);
  walk.run();
  walk.prune();
  return agents;
}

}  // namespace corvella::usage
