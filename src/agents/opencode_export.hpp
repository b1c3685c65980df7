#pragma once
// OpenCode conversations through `opencode export`, turned into lines of
// the Claude shape so that the transcript reader reads them like any other
// conversation; and whether an agent conversation still exists.

#include "agents/opencode_cache.hpp"

#include <filesystem>
#include <string_view>

namespace corvella::agents {

// Export lines {"message":{"content":…},"type":"user"|"assistant"}, one a
// line, from the JSON that `opencode export` printed (anything before its
// first "{" is ignored).
OpencodeOutcome parse_opencode_export(std::string_view text);

// The export of one conversation; "no such conversation" for an invalid id.
OpencodeOutcome opencode_export(const std::filesystem::path& home, std::string_view id);

// Whether the conversation can still be resumed on this PC.
bool conversation_exists(const std::filesystem::path& home, std::string_view agent, std::string_view id);
bool conversation_exists(std::string_view agent, std::string_view id);

}  // namespace corvella::agents
