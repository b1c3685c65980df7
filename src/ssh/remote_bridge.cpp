#include "ssh/remote_bridge.hpp"

#include "common/blocking.hpp"
#include "common/unicode.hpp"
#include "ssh/key_gate.hpp"
#include "ssh/remote_command.hpp"
#include "ssh/sftp_remote_read.hpp"
#include "ssh/sftp_timed.hpp"
#include "ssh/startup_text.hpp"

#include <fmt/format.h>

#include <unistd.h>

#include <charconv>

namespace corvella::ssh {

namespace asio = boost::asio;

namespace {

constexpr std::string_view kMarker = "# corvella remote bridge";
constexpr std::string_view kPathBlock = "\n# corvella remote bridge\nexport PATH=\"$HOME/.corvella:$PATH\"\n";
constexpr std::uint64_t kStartupReadCap = 524288;
constexpr const char* kStartupFiles[] = {".bashrc", ".zshrc", ".profile"};

constexpr std::string_view kInstallScript =
    "umask 077\n"
    "d=\"$HOME/.corvella\"\n"
    "mkdir -p \"$d\" && chmod 700 \"$d\" || exit 1\n"
    "t=\"$d/.corvella.$$.new\"\n"
    // The interpreter line names /bin/bash where there is one: env(1)
    // would start on every call.
    "{ IFS= read -r l; if [ \"$l\" = '#!/usr/bin/env bash' ] && [ -x /bin/bash ]; then l='#!/bin/bash'; fi\n"
    "  printf '%s\\n' \"$l\"; cat; } > \"$t\" &&\n"
    "  chmod 755 \"$t\" && mv -f \"$t\" \"$d/corvella\" || { rm -f \"$t\"; exit 1; }\n"
    "any=0\n"
    "for rc in .bashrc .zshrc .profile; do [ -e \"$HOME/$rc\" ] && any=1; done\n"
    "[ \"$any\" = 1 ] || : >> \"$HOME/.profile\"\n"
    "for rc in .bashrc .zshrc .profile; do\n"
    "  f=\"$HOME/$rc\"\n"
    "  [ -f \"$f\" ] || continue\n"
    "  grep -qs '# corvella remote bridge' \"$f\" && continue\n"
    "  printf '\n"
    "# corvella remote bridge\n"
    "export PATH=\"$HOME/.corvella:$PATH\"\n"
    "' >> \"$f\"\n"
    "done\n"
    "echo \"$d/corvella\"\n";

constexpr std::string_view kEnvBashLine = "#!/usr/bin/env bash\n";
constexpr std::string_view kBinBashLine = "#!/bin/bash\n";

// The script as a server with /bin/bash runs it: that bash named directly,
// so that env(1) does not start on every call.
std::string naming_bin_bash(std::string script) {
  if (script.starts_with(kEnvBashLine)) script.replace(0, kEnvBashLine.size(), kBinBashLine);
  return script;
}

std::string without_trailing_slashes(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

// Writes the whole text into a new (truncated) file and closes it.
asio::awaitable<std::expected<void, std::string>> put_file(const SharedSftp& sftp, const std::string& path,
                                                          std::string_view text, std::uint32_t flags,
                                                          const std::string& what) {
  auto open = [&](Deadline d) { return sftp->open_file(path, flags, {}, d); };
  auto file = co_await sftp_timed<std::unique_ptr<SftpFile>>(fmt::format("create {} failed", what), open);
  if (!file) co_return std::unexpected(file.error());
  if (auto w = co_await sftp_write_all_timed(fmt::format("write {} failed", what), **file, text); !w)
    co_return std::unexpected(w.error());
  auto flush = [&](Deadline d) { return (*file)->flush(d); };
  if (auto f = co_await sftp_timed<void>("flush failed", flush); !f) co_return std::unexpected(f.error());
  auto close = [&](Deadline d) { return (*file)->close(d); };
  if (auto c = co_await sftp_timed<void>(fmt::format("close {} failed", what), close); !c)
    co_return std::unexpected(c.error());
  co_return std::expected<void, std::string>{};
}

asio::awaitable<void> set_mode(const SharedSftp& sftp, const std::string& path, std::uint32_t mode) {
  sftp::Attrs attrs;
  attrs.permissions = mode;
  auto set = [&](Deadline d) { return sftp->setstat(path, attrs, d); };
  (void)co_await sftp_timed<void>("setstat", set);
}

asio::awaitable<bool> exists(const SharedSftp& sftp, const std::string& path) {
  auto look = [&](Deadline d) { return sftp->stat(path, d); };
  co_return (co_await sftp_timed<sftp::Attrs>("stat", look)).has_value();
}

// The PATH block for every start-up file that lacks the marker; .profile is
// made only when none of the three exists. Failures leave a file without it.
asio::awaitable<void> add_path_blocks(const SharedSftp& sftp, const std::string& home) {
  bool any = false;
  for (const char* name : kStartupFiles) any = co_await exists(sftp, home + "/" + name) || any;
  for (const char* name : kStartupFiles) {
    const std::string path = home + "/" + name;
    auto open = [&](Deadline d) { return sftp->open_file(path, sftp::kOpenRead, {}, d); };
    auto reading = co_await sftp_timed<std::unique_ptr<SftpFile>>("open", open);
    if (!reading) {
      if (!any && std::string_view(name) == ".profile")
        (void)co_await put_file(sftp, path, kPathBlock, sftp::kOpenWrite | sftp::kOpenCreate | sftp::kOpenTruncate,
                                "profile");
      continue;
    }
    auto look = [&](Deadline d) { return sftp->stat(path, d); };
    auto attrs = co_await sftp_timed<sftp::Attrs>("stat", look);
    const std::uint64_t size = attrs && attrs->size ? std::min(*attrs->size, kStartupReadCap) : 0;
    const std::string text = common::decode_utf8_lossy(co_await read_remote_file(**reading, size));
    reading->reset();
    if (text.find(kMarker) != std::string::npos) continue;
    (void)co_await put_file(sftp, path, kPathBlock, sftp::kOpenWrite | sftp::kOpenAppend | sftp::kOpenCreate,
                            "profile");
  }
}

struct Installed {
  std::string path;
  std::size_t size = 0;
};

// The SFTP way: the answer is the installed path and size, or the failure
// that sends the install the shell way.
asio::awaitable<std::expected<Installed, std::string>> install_over_sftp(const SharedConnection& connection,
                                                                        std::string script, SftpSettings settings) {
  auto sftp = co_await sftp_setup_timed("sftp setup", connection, kSftpOpTimeout, settings);
  if (!sftp) co_return std::unexpected(sftp.error());
  auto look = [&](Deadline d) { return (*sftp)->stat("/bin/bash", d); };
  auto bash = co_await sftp_timed<sftp::Attrs>("stat", look);
  if (bash && bash->permissions && !bash->is_dir() && (*bash->permissions & 0111) != 0)
    script = naming_bin_bash(std::move(script));
  auto resolved = co_await sftp_home_timed("realpath", *sftp, ".");
  const std::string home = without_trailing_slashes(resolved ? *resolved : std::string("/"));
  const std::string folder = home + "/.corvella";
  const std::string file = folder + "/corvella";
  const std::string temp = fmt::format("{}/.corvella.{}.new", folder, ::getpid());
  auto make = [&](Deadline d) { return (*sftp)->mkdir(folder, d); };
  (void)co_await sftp_timed<void>("mkdir", make);
  co_await set_mode(*sftp, folder, 0700);

  if (auto put = co_await put_file(*sftp, temp, script, sftp::kOpenWrite | sftp::kOpenCreate | sftp::kOpenTruncate,
                                   "bridge");
      !put)
    co_return std::unexpected(put.error());
  co_await set_mode(*sftp, temp, 0755);
  // Replaced in one step where the server offers it, so that running agents
  // never meet a missing corvella.
  if (auto moved = co_await sftp_replace_timed("install bridge failed", *sftp, temp, file); !moved) {
    auto remove = [&](Deadline d) { return (*sftp)->remove(temp, d); };
    (void)co_await sftp_timed<void>("remove", remove);
    co_return std::unexpected(moved.error());
  }
  co_await add_path_blocks(*sftp, home);
  co_return Installed{file, script.size()};
}

// The last word of the size check's output as a number, when it is one
// (an optional "+", digits, within 64 bits).
std::optional<std::uint64_t> reported_size(std::string_view out) {
  const std::string_view s = common::trim_end_white_space(out);
  std::size_t start = s.size();
  while (start > 0 && ((s[start - 1] >= '0' && s[start - 1] <= '9') || s[start - 1] == '+')) --start;
  const std::string_view head = s.substr(0, start);
  // Something other than white space right before: the word is not a number.
  if (!head.empty() && common::trim_end_white_space(head).size() == head.size()) return std::nullopt;
  std::string_view word = s.substr(start);
  if (word.starts_with('+')) word.remove_prefix(1);
  if (word.empty() || word.find('+') != std::string_view::npos) return std::nullopt;
  std::uint64_t n = 0;
  auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), n);
  if (ec != std::errc() || end != word.data() + word.size()) return std::nullopt;
  return n;
}

// A chrooted SFTP server writes somewhere the shell never looks.
asio::awaitable<bool> shell_sees_other_size(const SharedConnection& connection, std::size_t expected) {
  auto check = co_await run_remote_command(connection,
                                           "sh -c 'wc -c < \"$HOME/.corvella/corvella\" 2>/dev/null || echo 0'");
  if (!check || !check->exit_status) co_return false;
  const auto size = reported_size(check->stdout_text);
  co_return size && *size != expected;
}

asio::awaitable<std::expected<std::string, std::string>> install_over_shell(const SharedConnection& connection,
                                                                           std::string script) {
  auto ran = co_await run_remote_command(connection, bridge_install_script(), std::move(script));
  if (!ran) co_return std::unexpected(ran.error());
  std::string_view out = ran->stdout_text;
  std::optional<std::string> path;
  while (!out.empty() && !path) {
    const std::size_t nl = out.rfind('\n');
    const std::string_view line = common::trim_white_space(nl == std::string_view::npos ? out : out.substr(nl + 1));
    if (line.size() >= 19 && line.ends_with("/.corvella/corvella")) path = std::string(line);
    out = nl == std::string_view::npos ? std::string_view() : out.substr(0, nl);
  }
  if (ran->exit_status == 0u && path) co_return *path;
  if (!ran->stderr_line.empty()) co_return std::unexpected(ran->stderr_line);
  co_return std::unexpected(fmt::format("install failed (exit {})",
                                        ran->exit_status ? std::to_string(*ran->exit_status) : std::string("?")));
}

}  // namespace

std::string bridge_install_script() { return "sh -c '" + escape_single_quoted(kInstallScript) + "'"; }

asio::awaitable<std::expected<std::string, std::string>> write_remote_bridge(const config::ConnectParams& params,
                                                                           const DialOptions& dial,
                                                                           std::string script,
                                                                           SftpSettings settings) {
  auto connection = co_await open_ssh_connection(params, dial);
  if (!connection) co_return std::unexpected(connection.error());
  auto sftp_way = co_await install_over_sftp(*connection, script, settings);
  std::string sftp_failure;
  if (sftp_way) {
    if (!co_await shell_sees_other_size(*connection, sftp_way->size)) co_return sftp_way->path;
    sftp_failure = "the file did not reach the shell's home (chrooted SFTP?)";
  } else {
    sftp_failure = sftp_way.error();
  }
  auto shell_way = co_await install_over_shell(*connection, std::move(script));
  if (shell_way) co_return *shell_way;
  co_return std::unexpected(fmt::format("SFTP: {} / SSH: {}", sftp_failure, shell_way.error()));
}

asio::awaitable<std::expected<std::string, std::string>> install_remote_bridge(const ServerReach& reach,
                                                                             std::string server_id,
                                                                             std::string script) {
  auto lookup = [&reach, &server_id] { return reach.server_params(server_id); };
  auto params = co_await common::run_blocking(reach.blocking, std::move(lookup));
  if (!params) co_return std::unexpected(params.error());
  if (!*params) co_return std::unexpected(params->error());
  // One install at a time per server.
  auto gate = co_await KeyGate::enter(server_id);
  co_return co_await write_remote_bridge(**params, reach.dial, std::move(script));
}

}  // namespace corvella::ssh
