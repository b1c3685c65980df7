#pragma once
// The four agents' log readers: log bytes or text in, usage records out.
// None of them fails; what cannot be used is skipped.

#include "usage/project_label.hpp"
#include "usage/record.hpp"

#include <boost/json/fwd.hpp>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corvella::usage {

// Claude (or, with `codex`, Codex) log bytes appended since the last call.
// Reads the complete lines only and answers how many bytes it consumed: 0,
// or the index of the last line feed plus one.
std::uint64_t read_claude_usage(bool codex, std::string_view bytes, LogReaderState& state,
                                std::vector<UsageRecord>& out);

// Codex log text; the complete lines only, carrying the model, folder and
// running totals from one call to the next in `state`.
void read_codex_usage(std::string_view text, LogReaderState& state, std::vector<UsageRecord>& out);

// The four counters of a Codex usage object (zeros when it is no object).
TokenCounts codex_token_counts(const boost::json::value& usage);

// Per counter `now - old`, or 0 where old is larger.
TokenCounts token_delta(const TokenCounts& now, const TokenCounts& old);

// One Gemini chat file (one JSON document or JSON Lines) of the folder
// whose project is `project`.
void read_gemini_usage(std::string_view text, const SharedText& project, std::vector<UsageRecord>& out);

// One candidate Gemini message; appends at most one record.
void gemini_message_usage(const boost::json::value& message, std::string_view session_id,
                          const SharedText& project, SharedText& model_cache, std::vector<UsageRecord>& out);

// SHA-256 hex of each project path (as given and without trailing
// separators) to the path without trailing separators; the first path wins.
GeminiProjectHashes gemini_project_hashes(std::span<const std::string> projects);

// One OpenCode message file; appends at most one record.
void read_opencode_usage(std::string_view text, std::vector<UsageRecord>& out);

}  // namespace corvella::usage
