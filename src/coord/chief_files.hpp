#pragma once
// The chief's folder on this PC, `~/.corvella/chief`: its configuration
// file, which only the window interprets, and its standing instructions,
// with the check whether the agent has a conversation there to resume.

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace corvella::coord {

struct ChiefConfig {
  bool on = false;
  std::string place;
  std::string serverId;
  bool tmux = true;
  bool trust = false;
  bool operator==(const ChiefConfig&) const = default;
};

struct ChiefFolder {
  std::string folder;
  bool resume = false;
};

// The chief's folder under `home`.
std::filesystem::path chief_dir(const std::filesystem::path& home);

// A configuration from JSON: missing keys take their defaults, unknown keys
// are ignored, a known key of the wrong type refuses the whole value.
std::expected<ChiefConfig, std::string> chief_config_from_json(const boost::json::value& v);
boost::json::object chief_config_json(const ChiefConfig& config);
// The file's bytes: one key a line, two spaces in, no line feed at the end.
std::string chief_config_text(const ChiefConfig& config);

// The stored configuration; the default when there is no home, no file, or
// a file that is not exactly a configuration (it stays as it is on disk).
ChiefConfig chief_get(const std::optional<std::filesystem::path>& home);
// Replaces the file whole; "no home folder" without a home.
std::expected<void, std::string> chief_set(const std::optional<std::filesystem::path>& home,
                                           const ChiefConfig& config);
// Writes the instructions and tells whether Claude Code has a conversation
// in the folder to continue.
std::expected<ChiefFolder, std::string> chief_prepare(const std::optional<std::filesystem::path>& home,
                                                      const std::string& guide);

}  // namespace corvella::coord
