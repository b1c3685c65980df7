/*
 * Checks, saves and forgets server keys by reading the whole record, working on its lines, and
 * writing the result back through write_atomic. The functions that change the file hold STORE_LOCK
 * from the read to the write. check_known_host reads without it, but can end in save_known_host,
 * which takes the lock itself; trust_host_key also goes through that save. Lines are views into
 * the text just read, so the text must outlive them.
 */
#include "ssh/known_hosts.hpp"

#include "common/atomic_file.hpp"
#include "common/file_read.hpp"
#include "common/unicode.hpp"
#include "config/store.hpp"
#include "common/file_error.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <mutex>
#include <optional>

namespace corvella::ssh {

namespace {

// The file's text; a missing file is empty.
std::expected<std::string, std::string> read_known_hosts(const std::filesystem::path& file) {
  auto bytes = common::read_whole_file(file, kKnownHostsMaxBytes);
  if (bytes) return std::move(*bytes);
  if (bytes.error() == ENOENT) return std::string();
  return std::unexpected(common::file_error("read", file, bytes.error()));
}

// Lines split at "\n", a "\r" right before it dropped; a final line break
// does not start another line.
std::vector<std::string_view> split_lines(std::string_view text) {
  // "a\r\nb\n" gives "a" and "b"; an empty text gives no lines.
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    std::size_t end = nl;
    if (end > start && text[end - 1] == '\r') --end;
    lines.push_back(text.substr(start, end - start));
    start = nl + 1;
  }
  return lines;
}

// Puts "\n" between lines and after the last, so a file with "\r\n" breaks has plain "\n" ones
// after its first rewrite.
std::string join_lines(const std::vector<std::string_view>& lines) {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) out.push_back('\n');
    out.append(lines[i]);
  }
  out.push_back('\n');
  return out;
}

}  // namespace

std::filesystem::path known_hosts_path() { return config::data_dir() / kKnownHostsFileName; }

std::string known_host_key(std::string_view host, std::uint16_t port, std::string_view algorithm) {
  return fmt::format("{}:{}:{}", host, port, algorithm);
}

std::string older_known_host_key(std::string_view host, std::uint16_t port) {
  return fmt::format("{}:{}", host, port);
}

std::expected<KnownHostVerdict, std::string> check_known_host(const std::filesystem::path& file,
                                                              std::string_view host, std::uint16_t port,
                                                              std::string_view algorithm,
                                                              std::string_view fingerprint) {
  auto text = read_known_hosts(file);
  if (!text) return std::unexpected(text.error());

  const std::string key = known_host_key(host, port, algorithm);
  const std::string older = older_known_host_key(host, port);
  // Only remembered during the loop, because an exact entry further down must win over an older
  // line above it. If several older lines match, the last one counts.
  std::optional<std::string_view> older_fingerprint;
  for (std::string_view line : split_lines(*text)) {
    const std::size_t space = line.find(' ');
    if (space == std::string_view::npos) continue;
    const std::string_view first = line.substr(0, space);
    // Blanks around the stored fingerprint are ignored in the comparison.
    const std::string_view rest = common::trim_white_space(line.substr(space + 1));
    if (first == key) return rest == fingerprint ? KnownHostVerdict::known : KnownHostVerdict::changed;
    if (first == older) older_fingerprint = rest;
  }
  if (!older_fingerprint) return KnownHostVerdict::unknown;
  // An older line names no algorithm, so a different fingerprint under it is reported as changed,
  // not as unknown.
  if (*older_fingerprint != fingerprint) return KnownHostVerdict::changed;
  // The key is trusted either way; a failed conversion only means the older
  // line stays and is converted at a later connect.
  (void)save_known_host(file, host, port, algorithm, fingerprint);
  return KnownHostVerdict::known;
}

std::expected<void, std::string> save_known_host(const std::filesystem::path& file, std::string_view host,
                                                 std::uint16_t port, std::string_view algorithm,
                                                 std::string_view fingerprint) {
  // Covers the read as well as the write: otherwise an entry saved by another thread in between
  // would be overwritten with stale lines. Callers in this file come here without holding the
  // lock.
  std::lock_guard lock(config::STORE_LOCK);
  auto text = read_known_hosts(file);
  if (!text) return std::unexpected(text.error());

  const std::string key = known_host_key(host, port, algorithm);
  // The closing space makes the match exact. Saving "h:22:ssh-ed25519" drops its own earlier line
  // and "h:22 ...", but keeps "h:22:ssh-rsa ..." and "h:2222 ...".
  const std::string entry_prefix = key + " ";
  const std::string older_prefix = older_known_host_key(host, port) + " ";
  std::vector<std::string_view> kept;
  for (std::string_view line : split_lines(*text))
    if (!line.starts_with(entry_prefix) && !line.starts_with(older_prefix)) kept.push_back(line);
  // kept holds views, so this string must live until join_lines has copied it.
  const std::string entry = fmt::format("{} {}", key, fingerprint);
  kept.push_back(entry);
  return common::write_atomic(file, join_lines(kept));
}

std::expected<void, std::string> forget_host_key(const std::filesystem::path& file, std::string_view host,
                                                 std::uint16_t port) {
  std::lock_guard lock(config::STORE_LOCK);
  auto text = read_known_hosts(file);
  if (!text) return std::unexpected(text.error());
  std::vector<std::string_view> kept;
  // Unlike a save, this drops the lines of every algorithm for the host and port.
  for (std::string_view line : split_lines(*text))
    if (!known_host_line_matches(host, port, line)) kept.push_back(line);
  return common::write_atomic(file, join_lines(kept));
}

std::expected<void, std::string> trust_host_key(const std::filesystem::path& file, std::string_view host,
                                                std::uint16_t port, std::string_view detail) {
  // Splits at the first space; both parts must be non-empty. In "ssh-rsa " the space is at 7 and
  // the size is 8, so the fingerprint is missing and the detail is refused.
  const std::size_t space = detail.find(' ');
  if (space == std::string_view::npos || space == 0 || space + 1 == detail.size())
    return std::unexpected(std::string(kBadTrustDetail));
  return save_known_host(file, host, port, detail.substr(0, space), detail.substr(space + 1));
}

bool known_host_line_matches(std::string_view host, std::uint16_t port, std::string_view line) {
  const std::string prefix = older_known_host_key(host, port);
  if (!line.starts_with(prefix) || line.size() == prefix.size()) return false;
  // The character after the prefix decides: for port 22, "h:22:ssh-rsa x" and "h:22 x" match,
  // while "h:2222 x" goes on with "2" and does not.
  const char next = line[prefix.size()];
  return next == ' ' || next == ':';
}

std::vector<std::string> known_hosts_lines(std::string_view text) {
  std::vector<std::string> out;
  // Trimming serves only the blank test; the copies keep their own spaces and don't depend on
  // text.
  for (std::string_view line : split_lines(text))
    if (!common::trim_white_space(line).empty()) out.emplace_back(line);
  return out;
}

}  // namespace corvella::ssh
