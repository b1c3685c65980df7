#pragma once
// Whether the agent program can be used: found, answering its version,
// and signed in. Every problem becomes the record's reason text.

#include <boost/json/object.hpp>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvella::assistant {

struct ProbeAnswer {
  bool ok = false;  // exit code 0
  std::string text;
};

// One bounded run of the agent program; nothing when it could not start
// or passed `limit` (then its whole group is killed).
std::optional<ProbeAnswer> claude_version_probe(const std::filesystem::path& program,
                                                const std::vector<std::string>& args,
                                                std::chrono::milliseconds limit);

// The boolean `loggedIn` of the first JSON object in `text`; nothing when
// the text holds no such answer.
std::optional<bool> claude_signed_in(std::string_view text);

// {installed, path, version, loggedIn, reason}. Blocks for the probes.
boost::json::object assistant_status(const std::filesystem::path& home, std::chrono::milliseconds limit);

}  // namespace corvella::assistant
