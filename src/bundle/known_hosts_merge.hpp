#pragma once
// Adding a bundle's trusted host keys to the program's own known_hosts:
// lines for hosts the file does not mention yet are appended; a stored line
// is never replaced.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace corvella::bundle {

// Whether `line` is one of the program's own entry forms:
// "host:port:algorithm SHA256:fingerprint" or the older
// "host:port SHA256:fingerprint", with one space and nothing else.
bool is_known_host_entry(std::string_view line);

// Under STORE_LOCK: the file's non-blank lines (a missing file is empty),
// then each trimmed entry line of `text` whose host field (the text before
// its first space) no stored line has; one line feed after every line;
// replaced atomically, also when nothing was added. A file that exists but
// cannot be read as UTF-8 text is left alone: "read {path}: {err}".
std::expected<void, std::string> merge_known_hosts(const std::filesystem::path& file, std::string_view text);

}  // namespace corvella::bundle
