#include "ssh/sftp_remote_read.hpp"

#include <unordered_map>
#include <utility>

namespace corvella::ssh {

namespace asio = boost::asio;

namespace {
constexpr std::uint8_t kWalkDepth = 4;
// Folders listed at once: enough to fill the round trips of a store with
// hundreds of project folders, few enough for the server's handle table.
constexpr std::size_t kWalkBatch = 64;
constexpr std::string_view kLogSuffix = ".jsonl";
}  // namespace

std::string join_remote(std::string_view dir, std::string_view name) {
  std::string out(dir);
  if (out.empty() || out.back() != '/') out.push_back('/');
  out.append(name);
  return out;
}

asio::awaitable<std::string> read_remote_file(SftpFile& file, std::uint64_t max_bytes, Deadline deadline) {
  std::string buf(max_bytes, '\0');
  std::size_t filled = 0;
  file.limit_reads_to(file.position() + max_bytes);
  while (filled < buf.size()) {
    auto n = co_await file.read(std::span<char>(buf.data() + filled, buf.size() - filled), deadline);
    // A failed read ends the reading quietly: the bytes so far are the answer.
    if (!n || *n == 0) break;
    filled += *n;
  }
  buf.resize(filled);
  co_return buf;
}

asio::awaitable<std::optional<std::string>> read_remote_file_from(const SharedSftp& session, std::string path,
                                                                  std::uint64_t offset, std::uint64_t max_bytes,
                                                                  Deadline deadline) {
  auto file = co_await session->open_file(path, sftp::kOpenRead, {}, deadline);
  if (!file) co_return std::nullopt;
  if (offset > 0) (*file)->seek(offset);
  std::string data = co_await read_remote_file(**file, max_bytes, deadline);
  (void)co_await (*file)->close(deadline);
  co_return data;
}

asio::awaitable<void> sftp_walk_remote(const SharedSftp& session, std::string root, std::vector<RemoteWalkEntry>& out,
                                       Deadline deadline) {
  std::vector<std::pair<std::string, std::uint8_t>> work{{std::move(root), 0}};
  // Listings fetched ahead of their turn. Every folder on the stack is
  // listed sooner or later, so the ones the walk takes next are listed
  // together with the one it needs; the walk itself keeps its order.
  std::unordered_map<std::string, SftpResult<std::vector<sftp::NameEntry>>> ahead;
  while (!work.empty()) {
    auto [folder, depth] = std::move(work.back());
    work.pop_back();
    auto listed = ahead.find(folder);
    if (listed == ahead.end()) {
      // A walk out of time lists nothing more: a reply already in by the
      // time it is awaited would otherwise count, however late the walk is.
      if (deadline && Clock::now() >= *deadline) co_return;
      std::vector<std::string> batch{folder};
      for (auto it = work.rbegin(); it != work.rend() && batch.size() < kWalkBatch; ++it)
        if (!ahead.contains(it->first)) batch.push_back(it->first);
      auto answers = co_await session->read_dirs(batch, deadline);
      for (std::size_t i = 0; i < batch.size(); ++i) ahead.insert_or_assign(std::move(batch[i]), std::move(answers[i]));
      listed = ahead.find(folder);
    }
    auto entries = std::move(listed->second);
    ahead.erase(listed);
    if (!entries) continue;
    for (const auto& e : *entries) {
      if (e.name == "." || e.name == "..") continue;
      std::string child = join_remote(folder, e.name);
      if (e.attrs.permissions && (*e.attrs.permissions & 0xF000) == 0x4000) {
        if (depth < kWalkDepth) work.emplace_back(std::move(child), static_cast<std::uint8_t>(depth + 1));
        continue;
      }
      if (e.name.size() >= kLogSuffix.size() && e.name.ends_with(kLogSuffix))
        out.push_back({e.attrs.size.value_or(0), e.attrs.mtime.value_or(0), std::move(child), e.attrs.permissions});
    }
  }
}

}  // namespace corvella::ssh
