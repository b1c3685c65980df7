#pragma once
// The program's own record of trusted server keys, `known_hosts` beside the
// store file (the user's ~/.ssh/known_hosts is never touched). One entry a
// line, "host:port:algorithm fingerprint"; "host:port fingerprint" lines of
// earlier versions are read and converted; every other line is kept as is.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace corvella::ssh {

enum class KnownHostVerdict { known, unknown, changed };

inline constexpr std::string_view kKnownHostsFileName = "known_hosts";
// Longer than any real record of trusted keys; a bigger file is refused.
inline constexpr std::size_t kKnownHostsMaxBytes = 16u << 20;
inline constexpr std::string_view kBadTrustDetail = "fingerprint must be \"algorithm fingerprint\"";

// `known_hosts` in the data folder (beside servers.toml).
std::filesystem::path known_hosts_path();

// "host:port:algorithm" and the older "host:port".
std::string known_host_key(std::string_view host, std::uint16_t port, std::string_view algorithm);
std::string older_known_host_key(std::string_view host, std::uint16_t port);

// The verdict for a server key. A missing file reads as empty; any other
// read failure is an error ("read {path}: {err}"), since a trust offered for
// a file we cannot read could never be saved. An older entry with the same
// fingerprint is converted in place; a failed conversion still answers known.
std::expected<KnownHostVerdict, std::string> check_known_host(const std::filesystem::path& file,
                                                              std::string_view host, std::uint16_t port,
                                                              std::string_view algorithm,
                                                              std::string_view fingerprint);

// Adds (or replaces) the entry of host, port and algorithm, dropping the
// older entry of host and port; under STORE_LOCK. An unreadable file is
// never rewritten: its read error is answered instead.
std::expected<void, std::string> save_known_host(const std::filesystem::path& file, std::string_view host,
                                                 std::uint16_t port, std::string_view algorithm,
                                                 std::string_view fingerprint);

// Removes every entry and older entry of host and port; under STORE_LOCK.
std::expected<void, std::string> forget_host_key(const std::filesystem::path& file, std::string_view host,
                                                 std::uint16_t port);

// `detail` is "algorithm fingerprint" (as the HOST_KEY_ error codes carry it).
std::expected<void, std::string> trust_host_key(const std::filesystem::path& file, std::string_view host,
                                                std::uint16_t port, std::string_view detail);

// True when `line` begins with "host:port" followed by a space or ":".
bool known_host_line_matches(std::string_view host, std::uint16_t port, std::string_view line);

// The lines of a known_hosts text that are not blank, unchanged, in order.
std::vector<std::string> known_hosts_lines(std::string_view text);

}  // namespace corvella::ssh
