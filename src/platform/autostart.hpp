#pragma once
// Starting the background daemon when the user logs in: the XDG autostart
// entry $XDG_CONFIG_HOME/autostart/corvella-daemon.desktop (else
// ~/.config/autostart), which runs the daemon with "--autostart".

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace corvella::platform {

inline constexpr std::string_view kAutostartFile = "corvella-daemon.desktop";

// $XDG_CONFIG_HOME/autostart, else ~/.config/autostart (read at call time).
std::filesystem::path user_autostart_dir();

// The entry's text for the daemon at `daemon` (its path always quoted).
std::string daemon_autostart_entry(const std::filesystem::path& daemon);

// With `enabled` and an existing `daemon` file, writes the entry (replacing
// it atomically); otherwise removes it. The callers ignore the answer: a
// failure leaves the entry as it was.
std::expected<void, std::string> set_daemon_autostart(bool enabled, const std::optional<std::filesystem::path>& daemon);

}  // namespace corvella::platform
