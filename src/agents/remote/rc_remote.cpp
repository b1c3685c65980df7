#include "agents/remote/rc_remote.hpp"

#include "agents/remote_control.hpp"
#include "common/unicode.hpp"
#include "ssh/server_sftp.hpp"
#include "ssh/sftp_commands.hpp"

#include <fmt/format.h>
#include <unistd.h>

namespace corvella::agents::remote {

namespace asio = boost::asio;
namespace sftp = ssh::sftp;

namespace {

constexpr std::uint32_t kNewFileMode = 0600;

std::string side_name(const std::string& target, std::string_view ending) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::system_clock::now().time_since_epoch()) %
                  std::chrono::seconds(1);
  return fmt::format("{}.corvella-{}-{:08x}.{}", target, ::getpid(), static_cast<std::uint32_t>(ns.count()), ending);
}

std::string without_trailing_slashes(std::string text) {
  while (!text.empty() && text.back() == '/') text.pop_back();
  return text;
}

struct OldFile {
  bool missing = true;
  std::string text;
  std::optional<std::uint32_t> mode;
};

// The settings file as it is: at most one byte past the limit is read, so
// a link to a device cannot keep the call reading.
asio::awaitable<std::expected<OldFile, std::string>> read_old(const ssh::SharedSftp& s, const std::string& target) {
  OldFile old;
  auto attrs = co_await s->stat(target);
  if (!attrs) {
    if (attrs.error().status == sftp::kNoSuchFile) co_return old;
    // Anything else is no proof that the file is missing: writing now would
    // replace the user's settings with a file holding only the new key.
    co_return std::unexpected("stat " + target + ": " + attrs.error().text);
  }
  old.missing = false;
  if (attrs->permissions) old.mode = *attrs->permissions & 07777;
  if (!ssh::opens_without_blocking(*attrs))
    co_return std::unexpected(target + " is not a regular file — left as it is");
  auto file = co_await s->open_file(target, sftp::kOpenRead);
  if (!file) co_return std::unexpected("open " + target + ": " + file.error().text);
  (*file)->limit_reads_to(kSettingsMaxBytes + 1);
  std::string buf(kSettingsMaxBytes + 1, '\0');
  std::size_t filled = 0;
  while (filled < buf.size()) {
    auto n = co_await (*file)->read(std::span<char>(buf.data() + filled, buf.size() - filled));
    if (!n) co_return std::unexpected("read " + target + ": " + n.error().text);
    if (*n == 0) break;
    filled += *n;
  }
  buf.resize(filled);
  if (buf.size() > kSettingsMaxBytes) co_return std::unexpected(target + " is too large to be a settings file — left as it is");
  if (!common::is_valid_utf8(buf)) co_return std::unexpected(target + " is not UTF-8 — left as it is");
  old.text = std::move(buf);
  co_return old;
}

// TMP with the whole text, made with its final mode from the first byte.
asio::awaitable<std::expected<void, std::string>> write_tmp(const ssh::SharedSftp& s, const std::string& tmp,
                                                            std::string_view text, std::uint32_t mode) {
  sftp::Attrs attrs;
  attrs.permissions = mode;
  auto file = co_await s->open_file(tmp, sftp::kOpenWrite | sftp::kOpenCreate | sftp::kOpenTruncate, attrs);
  if (!file) co_return std::unexpected("create " + tmp + ": " + file.error().text);
  std::optional<std::string> failed;
  while (!text.empty()) {
    auto n = co_await (*file)->write(std::span<const char>(text.data(), text.size()));
    if (!n || *n == 0) {
      failed = n ? std::string("no bytes accepted") : n.error().text;
      break;
    }
    text.remove_prefix(*n);
  }
  if (!failed) {
    auto closed = co_await (*file)->close();
    if (!closed) failed = closed.error().text;
  }
  if (failed) {
    file->reset();
    (void)co_await s->remove(tmp);
    co_return std::unexpected("write " + tmp + ": " + *failed);
  }
  co_return std::expected<void, std::string>{};
}

// TMP over TARGET: in one step where the server offers it, else a plain
// rename, else the old file moved aside until the new one is in place.
asio::awaitable<std::expected<void, std::string>> replace(const ssh::SharedSftp& s, const std::string& tmp,
                                                          const std::string& target) {
  if (s->has_posix_rename() && co_await s->posix_rename(tmp, target)) co_return std::expected<void, std::string>{};
  if (co_await s->rename(tmp, target)) co_return std::expected<void, std::string>{};
  const std::string bak = side_name(target, "bak");
  if (auto aside = co_await s->rename(target, bak); !aside) {
    (void)co_await s->remove(tmp);
    co_return std::unexpected("replace " + target + ": " + aside.error().text);
  }
  if (auto moved = co_await s->rename(tmp, target); !moved) {
    (void)co_await s->rename(bak, target);
    (void)co_await s->remove(tmp);
    co_return std::unexpected("replace " + target + ": " + moved.error().text);
  }
  (void)co_await s->remove(bak);
  co_return std::expected<void, std::string>{};
}

}  // namespace

asio::awaitable<std::expected<std::string, std::string>> edit_remote_settings(const ssh::SharedSftp& s, bool on) {
  auto resolved = co_await s->realpath(".");
  const std::string home = resolved ? without_trailing_slashes(std::move(*resolved)) : std::string();
  const std::string dir = home + "/.claude";
  const std::string path = dir + "/settings.json";
  std::string target = path;
  if (co_await s->stat(path)) {
    // A linked settings file is replaced where it lies; the link stays.
    auto real = co_await s->realpath(path);
    if (real && !real->empty()) target = std::move(*real);
  }
  auto old = co_await read_old(s, target);
  if (!old) co_return std::unexpected(std::move(old.error()));
  auto edited = set_claude_remote_control(old->text, on);
  if (!edited) co_return std::unexpected(std::move(edited.error()));
  if (!*edited) co_return std::string("unchanged");
  if (old->missing) (void)co_await s->mkdir(dir);
  const std::string tmp = side_name(target, "tmp");
  const std::uint32_t mode = old->mode.value_or(kNewFileMode);
  if (auto written = co_await write_tmp(s, tmp, **edited, mode); !written) co_return std::unexpected(written.error());
  // The OPEN's mode passed the server's umask; this sets it exactly.
  sftp::Attrs attrs;
  attrs.permissions = mode;
  (void)co_await s->setstat(tmp, attrs);
  if (auto replaced = co_await replace(s, tmp, target); !replaced) co_return std::unexpected(replaced.error());
  co_return std::string("changed");
}

asio::awaitable<std::expected<std::string, std::string>> set_claude_rc_remote(const ssh::ServerReach& reach,
                                                                              std::string server_id, bool on,
                                                                              RcRemoteLimits limits) {
  // Always a connection of its own: the write never rides a pane's.
  ssh::SftpDeps deps;
  deps.dial = reach.dial;
  deps.server_params = reach.server_params;
  deps.transfer.blocking = reach.blocking;
  deps.transfer.limits.op = limits.sftp_setup;
  deps.settings = limits.sftp;
  auto opened = co_await ssh::open_server_sftp(deps, std::move(server_id));
  if (!opened) co_return std::unexpected(std::move(opened.error()));
  co_return co_await edit_remote_settings(opened->sftp, on);
}

}  // namespace corvella::agents::remote
