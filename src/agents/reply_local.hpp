#pragma once
// The reply after a key on this PC: the agent's answer to the prompt that
// carried a marker, read from the agent's own conversation record.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace corvella::agents {

// The reply text, none while there is none, or an error text ("no such
// conversation", the export's error for OpenCode, or the system's text).
// Blocking work.
std::expected<std::optional<std::string>, std::string> read_reply_local(const std::filesystem::path& home,
                                                                        std::string_view agent,
                                                                        std::string_view session_id,
                                                                        std::string_view key);
std::expected<std::optional<std::string>, std::string> read_reply_local(std::string_view agent,
                                                                        std::string_view session_id,
                                                                        std::string_view key);

}  // namespace corvella::agents
