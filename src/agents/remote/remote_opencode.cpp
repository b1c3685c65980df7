/*
 * Fetches an OpenCode conversation by running the export on the server and reading its output file
 * back over SFTP. remote_opencode_export stamps the database and asks the cache; on a miss it runs
 * the script from remote_export_command, reads and removes the file, and lets judge turn exit
 * status and bytes into an outcome. The cache holds the raw export text, which is parsed on the
 * way out for hits and fresh runs alike. The scan's connection and SFTP session must see the same
 * home folder.
 */
#include "agents/remote/remote_opencode.hpp"

#include "agents/opencode_export.hpp"
#include "agents/opencode_runner.hpp"
#include "agents/session_id.hpp"
#include "common/shell_quote.hpp"
#include "common/unicode.hpp"
#include "common/uuid.hpp"
#include "ssh/exec.hpp"
#include "ssh/sftp_remote_read.hpp"

#include <fmt/format.h>

namespace corvella::agents::remote {

namespace asio = boost::asio;

namespace {

// The script exits with this when neither look-up finds opencode; shells use the same status for a
// command that cannot be found.
constexpr std::uint32_t kNotInstalled = 127;
constexpr std::size_t kErrorOutputCap = 16384;

// The script, with {0} the export folder, {1} the id and {2} the output
// file, each already quoted; "{{}}" is find's own "{}".
constexpr std::string_view kExportScript =
    "PATH=\"$HOME/.opencode/bin:$PATH:$HOME/.local/bin:$HOME/.npm-global/bin:$HOME/.bun/bin:/usr/local/bin:"
    "/opt/homebrew/bin\"; P=$(command -v opencode 2>/dev/null); [ -n \"$P\" ] || P=$(\"${{SHELL:-sh}}\" -lc "
    "'command -v opencode' 2>/dev/null | tail -n 1); [ -n \"$P\" ] || exit 127; umask 077; mkdir -p {0} && cd "
    "\"$HOME\" || exit 1; find {0} -name 'oc-export-*.json' -mmin +10 -exec rm -f {{}} + 2>/dev/null; \"$P\" "
    "export {1} > {2}";

// The last line of the error output with something in it once colours are gone.
std::string last_error_line(std::string_view err) {
  const std::string text = common::decode_utf8_lossy(err);
  std::vector<std::string_view> lines;
  std::string_view rest = text;
  while (!rest.empty()) {
    const auto lf = rest.find('\n');
    std::string_view line = rest.substr(0, lf);
    if (lf != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    // Without this break lf + 1 would wrap to 0, nothing would be removed and the loop would not
    // end.
    if (lf == std::string_view::npos) break;
    rest.remove_prefix(lf + 1);
  }
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    // Escape sequences go before the blank test: a last line holding only a colour reset would
    // otherwise be taken as the message.
    const std::string clean = strip_escape_sequences(*it);
    const std::string_view trimmed = common::trim_white_space(clean);
    if (!trimmed.empty()) return std::string(trimmed);
  }
  return "opencode export failed on the server";
}

asio::awaitable<std::optional<FileStamp>> remote_file_stamp(const ssh::RemoteScan& scan, std::string path) {
  auto attrs = co_await scan.sftp->stat(std::move(path), scan.deadline);
  if (!attrs) co_return std::nullopt;
  co_return FileStamp{attrs->size.value_or(0), attrs->mtime.value_or(0)};
}

// The output file's bytes, or none when it cannot be stat'ed or opened.
asio::awaitable<std::optional<std::string>> read_output(const ssh::RemoteScan& scan, const std::string& path) {
  auto attrs = co_await scan.sftp->stat(path, scan.deadline);
  if (!attrs || !ssh::opens_without_blocking(*attrs)) co_return std::nullopt;
  auto file = co_await scan.sftp->open_file(path, ssh::sftp::kOpenRead, {}, scan.deadline);
  if (!file) co_return std::nullopt;
  co_return co_await ssh::read_remote_file(**file, attrs->size.value_or(0), scan.deadline);
}

// The status decides before the output does: the shell creates the output file before the export
// runs, so its presence proves nothing, and a failed run may leave part of the text in it.
OpencodeOutcome judge(const ssh::ExecOutput& run, const std::optional<std::string>& output) {
  if (run.exit_status == kNotInstalled) return OpencodeOutcome::failure("opencode is not installed on the server");
  if (run.exit_status == 0u) {
    if (!output) return OpencodeOutcome::failure("opencode export left no output on the server");
    return OpencodeOutcome::success(common::decode_utf8_lossy(*output));
  }
  return OpencodeOutcome::failure(last_error_line(run.err));
}

}  // namespace

std::string remote_export_command(std::string_view home, std::string_view id, std::string_view output) {
  const std::string folder = std::string(home) + "/.corvella";
  const std::string script = fmt::format(fmt::runtime(kExportScript), common::posix_quote(folder),
                                         common::posix_quote(id), common::posix_quote(output));
  // The values are quoted for the inner script, and here the script as a whole for the shell that
  // starts sh, which must see it as one argument.
  return "sh -c " + common::posix_quote(script);
}

asio::awaitable<std::optional<DbStamp>> remote_opencode_db_stamp(const ssh::RemoteScan& scan, std::string data_dir) {
  auto db = co_await remote_file_stamp(scan, data_dir + "/opencode.db");
  // A stamp of size 0 and time 0, as from a server that sends neither, could not show a change, so
  // it counts as none and nothing is cached under it.
  if (!db || *db == FileStamp{}) co_return std::nullopt;
  // SQLite in WAL mode writes new data to this file first, so opencode.db alone could look
  // unchanged after a new turn. A missing file counts as a zero stamp.
  auto wal = co_await remote_file_stamp(scan, data_dir + "/opencode.db-wal");
  co_return DbStamp{*db, wal.value_or(FileStamp{})};
}

asio::awaitable<OpencodeOutcome> remote_opencode_export(const ssh::RemoteScan& scan, std::string id) {
  if (!is_valid_session_id(id)) co_return OpencodeOutcome::failure("no such conversation");
  auto resolved = co_await scan.sftp->realpath(".", scan.deadline);
  if (!resolved) co_return OpencodeOutcome::failure("home: " + resolved.error().text);
  std::string home = std::move(*resolved);
  while (!home.empty() && home.back() == '/') home.pop_back();
  const std::string data_dir = home + "/.local/share/opencode";
  const std::string key = "ssh:export:" + id;
  auto& cache = opencode_output_cache();

  const auto before = co_await remote_opencode_db_stamp(scan, data_dir);
  if (before) {
    if (auto hit = cache.lookup(key, *before, OpencodeOutputCache::Clock::now()))
      co_return hit->ok ? parse_opencode_export(hit->text) : *hit;
  }
  std::string random = common::new_uuid_v4();
  std::erase(random, '-');
  // The random part keeps two exports of one conversation in separate files; the oc-export- prefix
  // and .json ending must match the pattern the script sweeps.
  const std::string output = fmt::format("{}/.corvella/oc-export-{}-{}.json", home, id, random.substr(0, 12));
  ssh::ExecOptions options;
  options.stdout_cap = 0;  // the export goes to the file; stray output is not kept
  options.stderr_cap = kErrorOutputCap;
  options.deadline = scan.deadline;
  auto run = co_await ssh::exec_command(scan.connection, remote_export_command(home, id, output), options);
  if (!run) {
    // Past the exec request the script may have started: its file goes too.
    if (!run.error().starts_with("open channel failed")) (void)co_await scan.sftp->remove(output, scan.deadline);
    // Not cached, so the next call tries again.
    co_return OpencodeOutcome::failure(run.error());
  }
  const auto bytes = co_await read_output(scan, output);
  (void)co_await scan.sftp->remove(output, scan.deadline);
  OpencodeOutcome outcome = judge(*run, bytes);

  if (const auto after = co_await remote_opencode_db_stamp(scan, data_dir)) {
    // Running the export may itself touch the database files.
    if (before) cache.restamp(*before, *after);
    // Stored under the stamp taken after the run, because that is what the next call finds if
    // nothing else writes; failures from judge are kept too.
    cache.store(key, *after, outcome, OpencodeOutputCache::Clock::now());
  }
  co_return outcome.ok ? parse_opencode_export(outcome.text) : outcome;
}

}  // namespace corvella::agents::remote
