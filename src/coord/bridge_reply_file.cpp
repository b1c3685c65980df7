// Answers for bridge scripts that watch for a file instead of reading the
// terminal. The file travels over the pane's own connection on one SFTP
// channel that every reply of that connection shares: no new connection, no
// port and no credential on the server, and no channel per reply (sshd
// allows ten sessions per connection, so overlapping calls with a channel
// each lost answers). The SFTP client's set-up limit and per-request limit
// bound it.

#include "coord/bridge.hpp"
#include "ssh/key_gate.hpp"
#include "ssh/live_connections.hpp"
#include "ssh/sftp_timed.hpp"

#include <fmt/format.h>

namespace corvella::coord {

namespace {

using ssh::Deadline;
using ssh::SftpFile;
using ssh::SharedConnection;
using ssh::SharedSftp;
namespace sftp = ssh::sftp;

constexpr std::uint32_t kGroupOtherBits = 0077;

// Other users of a shared server must not read other panes' answers: the
// folder is made 0700, and one made looser by an older installer is
// tightened. Failures are ignored: the folder normally exists already, and
// one that cannot be used shows when the file cannot be created.
boost::asio::awaitable<void> make_private_folder(const SharedSftp& sftp, const std::string& folder,
                                                std::chrono::milliseconds limit) {
  sftp::Attrs private_folder;
  private_folder.permissions = 0700;
  auto make = [&](Deadline d) { return sftp->mkdir(folder, private_folder, d); };
  if (co_await ssh::sftp_timed<void>("mkdir", make, limit)) co_return;
  auto look = [&](Deadline d) { return sftp->stat(folder, d); };
  auto attrs = co_await ssh::sftp_timed<sftp::Attrs>("stat", look, limit);
  if (!attrs || !attrs->is_dir() || !attrs->permissions || (*attrs->permissions & kGroupOtherBits) == 0) co_return;
  sftp::Attrs tightened;
  tightened.permissions = *attrs->permissions & 07700;
  auto set = [&](Deadline d) { return sftp->setstat(folder, tightened, d); };
  (void)co_await ssh::sftp_timed<void>("setstat", set, limit);
}

boost::asio::awaitable<std::expected<void, std::string>> write_reply(const SharedSftp& sftp, std::string part,
                                                                     std::string final_name, std::string content,
                                                                     std::chrono::milliseconds limit) {
  sftp::Attrs owner_only;
  owner_only.permissions = 0600;
  auto open = [&](Deadline d) {
    return sftp->open_file(part, sftp::kOpenWrite | sftp::kOpenCreate | sftp::kOpenTruncate, owner_only, d);
  };
  auto file = co_await ssh::sftp_timed<std::unique_ptr<SftpFile>>("create reply failed", open, limit);
  if (!file) co_return std::unexpected(file.error());
  if (auto w = co_await ssh::sftp_write_all_timed("write reply failed", **file, content, limit); !w)
    co_return std::unexpected(w.error());
  // No sync: the file is read once and then removed, and
  // waiting for the server's disk would delay every answer.
  auto close = [&](Deadline d) { return (*file)->close(d); };
  if (auto c = co_await ssh::sftp_timed<void>("close reply failed", close, limit); !c) co_return std::unexpected(c.error());
  co_return co_await ssh::sftp_replace_timed("rename reply failed", sftp, std::move(part), std::move(final_name), limit);
}

struct ReplySession {
  SharedSftp sftp;
  std::string folder;
  bool reused = false;  // kept on the connection rather than opened for this reply
};

std::string reply_folder(std::string home) {
  while (!home.empty() && home.back() == '/') home.pop_back();
  return home + "/.corvella";
}

// The connection's reply session, opened (and its folder made private) on
// first need. Replies that overlap before it exists wait for one opening
// instead of each opening a channel.
boost::asio::awaitable<std::expected<ReplySession, std::string>> reply_session(
    const SharedConnection& connection, const ssh::SftpJobLimits& limits) {
  if (auto known = connection->shared_sftp())
    co_return ReplySession{known->sftp, reply_folder(known->home), true};
  auto gate =
      co_await ssh::KeyGate::enter(fmt::format("reply-sftp:{}", static_cast<const void*>(connection.get())));
  if (auto known = connection->shared_sftp())
    co_return ReplySession{known->sftp, reply_folder(known->home), true};
  auto opened =
      co_await ssh::sftp_open_session(*connection, Deadline(ssh::Clock::now() + limits.step), limits.sftp);
  if (!opened)
    co_return std::unexpected(opened.error().timed_out() ? std::string("timed out") : opened.error().text);
  auto home = co_await ssh::sftp_home_timed("realpath", *opened, ".", limits.step);
  ssh::SharedSftpSession shared{std::move(*opened), home ? *home : std::string("/")};
  ReplySession session{shared.sftp, reply_folder(shared.home), false};
  co_await make_private_folder(session.sftp, session.folder, limits.step);
  connection->keep_shared_sftp(std::move(shared));
  co_return session;
}

}  // namespace

bool valid_reply_id(std::string_view id) {
  if (id.empty() || id.size() > 64) return false;
  for (const char c : id) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

std::string reply_file_content(bool ok, std::string_view text) {
  std::string out = ok ? "1\n" : "0\n";
  out += text;
  return out;
}

boost::asio::awaitable<std::expected<void, std::string>> coord_reply_file(std::string server_id, std::string id,
                                                                          bool ok, std::string text,
                                                                          ssh::SftpJobLimits limits) {
  if (!valid_reply_id(id)) co_return std::unexpected(std::string("bad reply id"));
  auto connection = ssh::find_live_connection(server_id);
  if (!connection) co_return std::unexpected(std::string("no live connection to that host"));
  // A shared session that has died (its channel closed under it) fails
  // the write: it is dropped and the reply goes once more on a new one.
  std::expected<void, std::string> written;
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto session = co_await reply_session(connection, limits);
    if (!session) co_return std::unexpected(session.error());
    const std::string final_name = fmt::format("{}/reply-{}", session->folder, id);
    written = co_await write_reply(session->sftp, final_name + ".part", final_name,
                                   reply_file_content(ok, text), limits.step);
    if (written) break;
    connection->drop_shared_sftp(session->sftp);
    if (!session->reused) break;
  }
  co_return written;
}

}  // namespace corvella::coord
