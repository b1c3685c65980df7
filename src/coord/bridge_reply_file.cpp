// Answers for bridge scripts that watch for a file instead of reading the
// terminal. The file travels over the pane's own connection on an SFTP
// channel of its own: no new connection, no port and no credential on the
// server. The SFTP client's set-up limit and per-request limit bound it.

#include "coord/bridge.hpp"
#include "ssh/live_connections.hpp"
#include "ssh/sftp_timed.hpp"

#include <fmt/format.h>

namespace corvella::coord {

namespace {

using ssh::Deadline;
using ssh::SftpFile;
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
  auto flush = [&](Deadline d) { return (*file)->flush(d); };
  if (auto f = co_await ssh::sftp_timed<void>("flush failed", flush, limit); !f) co_return std::unexpected(f.error());
  auto close = [&](Deadline d) { return (*file)->close(d); };
  if (auto c = co_await ssh::sftp_timed<void>("close reply failed", close, limit); !c) co_return std::unexpected(c.error());
  co_return co_await ssh::sftp_replace_timed("rename reply failed", sftp, std::move(part), std::move(final_name), limit);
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
  auto opened = co_await ssh::sftp_open_session(*connection, Deadline(ssh::Clock::now() + limits.step), limits.sftp);
  if (!opened) co_return std::unexpected(opened.error().timed_out() ? std::string("timed out") : opened.error().text);
  const SharedSftp sftp = std::move(*opened);

  auto home = co_await ssh::sftp_home_timed("realpath", sftp, ".", limits.step);
  std::string login = home ? *home : std::string("/");
  while (!login.empty() && login.back() == '/') login.pop_back();
  const std::string folder = login + "/.corvella";
  co_await make_private_folder(sftp, folder, limits.step);
  const std::string final_name = fmt::format("{}/reply-{}", folder, id);
  co_return co_await write_reply(sftp, final_name + ".part", final_name, reply_file_content(ok, text), limits.step);
}

}  // namespace corvella::coord
