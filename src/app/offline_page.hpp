#pragma once
// The page a window shows when its own front-end never reported in: what
// it says and where the load guard writes it, and which address the guard
// watches to take the window back once it can load.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace corvella::app {

// &, <, > and " as entities, in that order; the apostrophe stays.
std::string escape_html(std::string_view text);

// The whole page for a window that failed to load `target`.
std::string offline_page(std::string_view target);

// "host:port" of an http or https URL (its own port, else 80 or 443); none
// for other schemes, URLs without a host and texts that do not parse.
std::optional<std::string> probe_address(std::string_view url);

// The page's file in the program's local data folder.
inline constexpr std::string_view kOfflinePageFile = "offline.html";

}  // namespace corvella::app
