/*
 * Writes a file to a server over SFTP in steps that build on each other: the home base, the
 * folders below it, then the file. Paths are kept without a trailing slash so that "/" and a name
 * can be appended. Limits apply per request rather than to the whole upload, so a large file may
 * take long as long as it keeps moving.
 */
#include "ssh/remote_put.hpp"

#include "ssh/sftp_local.hpp"
#include "ssh/sftp_timed.hpp"

#include <algorithm>
#include <cstring>

namespace corvella::ssh {

namespace asio = boost::asio;

namespace {

// Counts from the moment of the call, so it has to be called anew for each request.
Deadline in(std::chrono::milliseconds limit) {
  return Clock::now() + limit;
}

std::string error_text(const SftpError& e) {
  return e.timed_out() ? std::string("timed out") : e.text;
}

}  // namespace

asio::awaitable<std::string> remote_home_base(const TransferEnv& env, const SharedSftp& sftp) {
  auto home = co_await sftp_home_timed("resolve home", sftp, ".", env.limits.op);
  std::string base = home ? *home : std::string("/");
  while (!base.empty() && base.back() == '/') base.pop_back();
  co_return base;
}

asio::awaitable<std::expected<std::string, std::string>> make_remote_folders(const TransferEnv& env,
                                                                             const SharedSftp& sftp,
                                                                             std::string base,
                                                                             std::string_view subdir) {
  // Empty pieces are skipped, so doubled and trailing slashes do no harm: base "/home/u" with
  // subdir "a//b/" gives "/home/u/a/b".
  while (!subdir.empty()) {
    const auto slash = subdir.find('/');
    const std::string_view piece = subdir.substr(0, slash);
    subdir = slash == std::string_view::npos ? std::string_view() : subdir.substr(slash + 1);
    if (piece.empty()) continue;
    // Folders already made for earlier pieces stay when a later one is refused.
    if (!is_ordinary_name(piece)) co_return std::unexpected(std::string("invalid subdir component"));
    base += "/";
    base += piece;
    (void)co_await sftp->mkdir(base, in(env.limits.op));
  }
  co_return base;
}

asio::awaitable<std::expected<void, PutFailure>> put_remote_file(const TransferEnv& env,
                                                                 const SharedSftp& sftp, BlockReader& content,
                                                                 std::string target) {
  // An existing file loses its content as soon as this open succeeds, and a later failure removes
  // it altogether. If the open fails, nothing is removed.
  auto created = co_await sftp->open_file(target, sftp::kOpenWrite | sftp::kOpenCreate | sftp::kOpenTruncate,
                                          {}, in(env.limits.op));
  if (!created) co_return std::unexpected(PutFailure{PutStep::create, error_text(created.error())});
  auto& remote = **created;
  RemoteWriter writer(remote);
  std::expected<void, PutFailure> outcome;
  auto copied = co_await copy_blocks(content, writer, nullptr, env.limits.stall, {});
  if (!copied) outcome = std::unexpected(PutFailure{PutStep::write, copied.error()});
  if (outcome) {
    // The sync of a complete file answers late on a busy disk: its own limit
    // in the session's settings bounds it, not the stall limit, which would
    // report (and remove) a file that arrived whole.
    if (auto flushed = co_await remote.flush(); !flushed)
      outcome = std::unexpected(PutFailure{PutStep::flush, error_text(flushed.error())});
  }
  // Closes after a failed copy or flush as well, so the handle is released before the removal.
  // `outcome` keeps the first failure; a close error counts only when nothing went wrong earlier.
  auto closed = co_await remote.close(in(env.limits.stall));
  if (outcome && !closed) outcome = std::unexpected(PutFailure{PutStep::close, error_text(closed.error())});
  if (!outcome) (void)co_await sftp->remove(target, in(env.limits.op));  // best effort
  co_return outcome;
}

// Hands out the next bytes and answers 0 once none are left: 10 bytes through a 4-byte buffer come
// as 4, 4, 2, 0. The deadline is ignored because memory never waits. Only a view is held, so the
// bytes must outlive the reader.
asio::awaitable<SftpResult<std::size_t>> MemoryBlocks::read(std::span<char> buf, Deadline) {
  const std::size_t n = std::min(buf.size(), rest_.size());
  std::memcpy(buf.data(), rest_.data(), n);
  rest_.remove_prefix(n);
  co_return n;
}

}  // namespace corvella::ssh
