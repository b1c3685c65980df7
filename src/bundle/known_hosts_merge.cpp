/*
 * Adds a bundle's host key lines to the known_hosts file for hosts it does not mention yet.
 * merge_known_hosts holds STORE_LOCK from the read to the replacement, so another holder of that
 * lock cannot change the file in between. Stored lines are kept without a format check, whereas an
 * incoming line has to pass is_known_host_entry, which is built from the small predicates above
 * it.
 */
#include "bundle/known_hosts_merge.hpp"

#include "common/atomic_file.hpp"
#include "common/file_error.hpp"
#include "common/file_read.hpp"
#include "common/unicode.hpp"
#include "config/store.hpp"
#include "ssh/known_hosts.hpp"

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <set>

namespace corvella::bundle {

namespace {

constexpr std::string_view kFingerprintPrefix = "SHA256:";
// SHA-256 in base64 without padding.
constexpr std::size_t kFingerprintDigits = 43;

bool is_base64_digit(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

bool is_fingerprint(std::string_view s) {
  // A SHA-256 hash has 256 bits and a base64 digit carries 6, hence 43 digits; a trailing "="
  // makes the length wrong and is refused.
  if (!s.starts_with(kFingerprintPrefix)) return false;
  s.remove_prefix(kFingerprintPrefix.size());
  return s.size() == kFingerprintDigits && std::all_of(s.begin(), s.end(), is_base64_digit);
}

bool is_algorithm(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '@' || c == '_' || c == '+';
  });
}

// A port as the program writes it: decimal, no leading zero, at most 65535.
bool is_port(std::string_view s) {
  // The length limit also protects the conversion below: five digits give at most 99999, which
  // stoul can hold. "0" and "22" pass, "022" and "65536" do not.
  if (s.empty() || s.size() > 5 || (s.size() > 1 && s[0] == '0')) return false;
  if (!std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
  return std::stoul(std::string(s)) <= 65535;
}

bool is_host(std::string_view s) {
  return !s.empty() && std::none_of(s.begin(), s.end(), [](char c) {
    // Where char is signed, UTF-8 bytes from 0x80 up would be negative and fail the test as
    // control characters without this cast.
    const auto u = static_cast<unsigned char>(c);
    return u <= 0x20 || u == 0x7f;
  });
}

// "host:port"; the host may hold colons itself (IPv6 addresses).
bool is_host_port(std::string_view s) {
  // Splitting at the last colon turns "::1:22" into host "::1" and port "22".
  const std::size_t colon = s.rfind(':');
  return colon != std::string_view::npos && is_host(s.substr(0, colon)) && is_port(s.substr(colon + 1));
}

// Without a space, find returns npos and the whole line is the field.
std::string_view host_field(std::string_view line) {
  return line.substr(0, line.find(' '));
}

std::expected<std::string, std::string> read_stored(const std::filesystem::path& file) {
  auto bytes = common::read_whole_file(file, ssh::kKnownHostsMaxBytes);
  if (!bytes) {
    // Other read errors must stop the merge, because the caller rewrites the whole file from the
    // text returned here.
    if (bytes.error() == ENOENT) return std::string();
    return std::unexpected(common::file_error("read", file, bytes.error()));
  }
  // Taking an unreadable file for empty would replace the user's trusted
  // keys with the bundle's.
  if (!common::is_valid_utf8(*bytes))
    return std::unexpected(common::file_error("read", file, "stream did not contain valid UTF-8"));
  return std::move(*bytes);
}

}  // namespace

bool is_known_host_entry(std::string_view line) {
  const std::size_t space = line.find(' ');
  if (space == std::string_view::npos || !is_fingerprint(line.substr(space + 1))) return false;
  const std::string_view key = line.substr(0, space);
  // For "host:22:ssh-ed25519" this first test fails, as the last part is no port; the algorithm is
  // then split off and "host:22" is tested.
  if (is_host_port(key)) return true;
  const std::size_t colon = key.rfind(':');
  return colon != std::string_view::npos && is_algorithm(key.substr(colon + 1)) &&
         is_host_port(key.substr(0, colon));
}

std::expected<void, std::string> merge_known_hosts(const std::filesystem::path& file, std::string_view text) {
  std::lock_guard lock(config::STORE_LOCK);
  auto stored_text = read_stored(file);
  if (!stored_text) return std::unexpected(stored_text.error());

  std::vector<std::string> lines = ssh::known_hosts_lines(*stored_text);
  std::set<std::string, std::less<>> stored_hosts;
  // The set is not extended below, so several bundle lines with one host field can all be added.
  for (const auto& line : lines) stored_hosts.emplace(host_field(line));

  // The "<=" admits the piece after a final line feed, which is empty and skipped; start then
  // passes size() and ends the loop.
  for (std::size_t start = 0; start <= text.size();) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = common::trim_white_space(text.substr(start, end - start));
    start = end + 1;
    // A bundle comes from elsewhere: only lines in the forms the connection
    // code itself writes and reads are taken into the file of trusted keys.
    if (line.empty() || !is_known_host_entry(line) || stored_hosts.contains(host_field(line))) continue;
    lines.emplace_back(line);
  }

  std::string out;
  for (const auto& line : lines) out.append(line).push_back('\n');
  // With no lines at all the file becomes a single line feed.
  if (lines.empty()) out.push_back('\n');
  return common::write_atomic(file, out);
}

}  // namespace corvella::bundle
