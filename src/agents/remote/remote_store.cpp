/*
 * Checks paths on a server and reads files there over SFTP, passing the scan's deadline to each
 * remote call. Opening takes a STAT first, then open_checked, which refuses unsuitable attributes
 * before any open is sent. open_if_regular chains the two and turns a failure into null, and
 * read_remote_head builds on it. None of the readers calls remote_path_allowed, so a path from
 * outside has to pass it beforehand.
 */
#include "agents/remote/remote_store.hpp"

#include "common/unicode.hpp"
#include "ssh/sftp_remote_read.hpp"

namespace corvella::agents::remote {

namespace asio = boost::asio;
namespace sftp = ssh::sftp;

bool remote_path_allowed(std::string_view home, std::string_view path) {
  bool under = false;
  for (const auto& root : kRemoteStoreRoots) {
    if (path.size() >= home.size() + root.readable.size() && path.starts_with(home) &&
        path.substr(home.size()).starts_with(root.readable)) {
      under = true;
      break;
    }
  }
  if (!under || !path.ends_with(".jsonl")) return false;
  // The prefix test sees only the start of the text, so ".." is looked for here. Components are
  // compared whole: below home "/home/u", "/home/u/.claude/../x.jsonl" is refused while a name
  // such as "a..b" passes.
  std::size_t from = 0;
  while (from <= path.size()) {
    const std::size_t slash = path.find('/', from);
    const std::size_t end = slash == std::string_view::npos ? path.size() : slash;
    if (path.substr(from, end - from) == "..") return false;
    if (slash == std::string_view::npos) break;
    from = slash + 1;
  }
  return true;
}

asio::awaitable<std::expected<std::unique_ptr<ssh::SftpFile>, std::string>> open_checked(
    const ssh::RemoteScan& scan, const std::string& path, const sftp::Attrs& attrs) {
  // sftp-server would block in open() on a FIFO or device, and every later
  // request of the session would wait behind it.
  if (!ssh::opens_without_blocking(attrs)) co_return std::unexpected("open " + path + ": not a regular file");
  auto file = co_await scan.sftp->open_file(path, sftp::kOpenRead, {}, scan.deadline);
  if (!file) co_return std::unexpected("open " + path + ": " + file.error().text);
  co_return std::move(*file);
}

asio::awaitable<std::unique_ptr<ssh::SftpFile>> open_if_regular(const ssh::RemoteScan& scan, std::string path) {
  auto attrs = co_await scan.sftp->stat(path, scan.deadline);
  if (!attrs) co_return nullptr;
  auto file = co_await open_checked(scan, path, *attrs);
  co_return file ? std::move(*file) : nullptr;
}

asio::awaitable<std::string> read_range(const ssh::RemoteScan& scan, ssh::SftpFile& file, std::uint64_t start,
                                        std::uint64_t end) {
  // Reading goes on from the position set here. An `end` at or before `start` asks for 0 bytes, as
  // the unsigned difference would wrap.
  file.seek(start);
  co_return co_await ssh::read_remote_file(file, end > start ? end - start : 0, scan.deadline);
}

asio::awaitable<std::optional<std::string>> read_remote_head(const ssh::RemoteScan& scan, std::string path,
                                                             std::uint64_t limit) {
  auto file = co_await open_if_regular(scan, std::move(path));
  if (!file) co_return std::nullopt;
  std::string bytes = co_await ssh::read_remote_file(*file, limit, scan.deadline);
  co_return common::decode_utf8_lossy(bytes);
}

}  // namespace corvella::agents::remote
