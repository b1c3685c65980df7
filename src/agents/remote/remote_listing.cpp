#include "agents/remote/remote_listing.hpp"

#include "agents/reply_rules.hpp"
#include "agents/remote/remote_store.hpp"
#include "common/unicode.hpp"
#include "ssh/ordered_flight.hpp"
#include "ssh/sftp_remote_read.hpp"

#include <boost/asio/this_coro.hpp>

#include <algorithm>

namespace corvella::agents::remote {

namespace asio = boost::asio;

namespace {

constexpr std::size_t kSummariesInFlight = 16;

struct Candidate {
  ssh::RemoteWalkEntry found;
  std::string_view agent;
};

// A Gemini conversation lies in <project>/chats/; the project's
// ".project_root" names its working folder.
std::string gemini_project_folder(std::string_view path) {
  const auto last = path.rfind('/');
  if (last == std::string_view::npos || last == 0) return {};
  const auto second = path.rfind('/', last - 1);
  if (second == std::string_view::npos) return {};
  return std::string(path.substr(0, second));
}

asio::awaitable<std::optional<std::string>> gemini_project_root(const ssh::RemoteScan& scan,
                                                                std::string_view path) {
  auto text = co_await read_remote_head(scan, gemini_project_folder(path) + "/.project_root", kProjectRootBytes);
  if (!text) co_return std::nullopt;
  const std::string_view trimmed = common::trim_white_space(*text);
  if (trimmed.empty()) co_return std::nullopt;
  co_return std::string(trimmed);
}

// By value: a listing abandoned at its time-out leaves its reads running
// to their own deadline.
asio::awaitable<std::optional<ConversationEntry>> summarise(ssh::RemoteScan scan, Candidate c) {
  const auto& f = c.found;
  auto facts = co_await ssh::readable_remote_file(scan, f.path, f.permissions, f.size, f.mtime);
  if (!facts) co_return std::nullopt;
  auto file = co_await scan.sftp->open_file(f.path, ssh::sftp::kOpenRead, {}, scan.deadline);
  if (!file) co_return std::nullopt;
  const std::string head =
      common::decode_utf8_lossy(co_await ssh::read_remote_file(**file, kSummaryHeadBytes, scan.deadline));
  file->reset();
  std::optional<std::string> project_root;
  if (c.agent == "gemini") project_root = co_await gemini_project_root(scan, f.path);
  co_return read_conversation_summary(c.agent, head, std::uint64_t(f.mtime) * 1000, f.path, project_root);
}

}  // namespace

asio::awaitable<std::vector<ConversationEntry>> list_remote_conversations(const ssh::RemoteScan& scan) {
  const std::string home = co_await ssh::resolve_remote_home(scan);
  std::vector<Candidate> candidates;
  for (const auto& root : kRemoteStoreRoots) {
    std::vector<ssh::RemoteWalkEntry> found;
    co_await ssh::sftp_walk_remote(scan.sftp, home + std::string(root.listing), found, scan.deadline);
    for (auto& f : found) candidates.push_back({std::move(f), root.agent});
  }
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Candidate& a, const Candidate& b) { return a.found.mtime > b.found.mtime; });
  // A few heads are read at once and taken in the listing's order, so the
  // list is the one a file-by-file reading gives; no more are started than
  // entries are still wanted, so no head is read in vain.
  ssh::OrderedFlight<std::optional<ConversationEntry>> reads(co_await asio::this_coro::executor);
  std::vector<ConversationEntry> out;
  std::size_t next = 0;
  while (true) {
    while (next < candidates.size() && reads.size() < kSummariesInFlight &&
           out.size() + reads.size() < kListingMaxEntries && !scan.expired())
      reads.start(summarise(scan, candidates[next++]));
    if (reads.empty()) break;
    if (auto entry = co_await reads.next()) out.push_back(std::move(*entry));
  }
  co_return out;
}

asio::awaitable<std::expected<std::vector<ConversationMessage>, std::string>> read_remote_conversation_log(
    const ssh::RemoteScan& scan, std::string path) {
  const std::string home = co_await ssh::resolve_remote_home(scan);
  if (!remote_path_allowed(home, path)) co_return std::unexpected(std::string(kOutsideStores));
  // One STAT ahead of the open: it tells a FIFO from a file, and its size
  // is the one the tail is cut from.
  auto attrs = co_await scan.sftp->stat(path, scan.deadline);
  if (!attrs) {
    auto file = co_await scan.sftp->open_file(path, ssh::sftp::kOpenRead, {}, scan.deadline);
    if (!file) co_return std::unexpected("open " + path + ": " + file.error().text);
    co_return std::unexpected("stat " + path + ": " + attrs.error().text);
  }
  auto file = co_await open_checked(scan, path, *attrs);
  if (!file) co_return std::unexpected(std::move(file.error()));
  const std::uint64_t size = attrs->size.value_or(0);
  const std::uint64_t start = size > kTranscriptTailBytes ? size - kTranscriptTailBytes : 0;
  const std::string bytes = co_await read_range(scan, **file, start, size);
  co_return read_conversation(skip_first_line(bytes, start));
}

}  // namespace corvella::agents::remote
