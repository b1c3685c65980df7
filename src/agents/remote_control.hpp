#pragma once
// Claude Code's `remoteControlAtStartup` setting in ~/.claude/settings.json:
// the edit changes that one value (or inserts the key) and leaves every
// other byte of the user's file as it was.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace corvella::agents {

// The new file text, none when the file already says what is asked, or an
// error text ending in " — left as it is" / " — not written". Pure: the
// same edit serves files on servers.
std::expected<std::optional<std::string>, std::string> set_claude_remote_control(std::string_view text,
                                                                                 bool on);

// Edits the file on this PC: "changed" or "unchanged", or an error text.
// The new text replaces the old file atomically and keeps its mode.
std::expected<std::string, std::string> set_claude_rc_local(const std::filesystem::path& home, bool on);
std::expected<std::string, std::string> set_claude_rc_local(bool on);

}  // namespace corvella::agents
