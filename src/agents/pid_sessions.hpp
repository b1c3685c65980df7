#pragma once
// Which conversation a running Claude Code process is in, from the record
// Claude Code keeps per process in ~/.claude/sessions/<pid>.json.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvella::agents {

struct ClaudePidSession {
  std::string sessionId;           // passes is_valid_session_id
  std::optional<std::string> cwd;  // never holds a control character
};

// The record of process `pid`; with `started_ms` other than 0 the record
// must have been written between 3 s before and 5 minutes after the start.
std::optional<ClaudePidSession> read_claude_pid_session(const std::filesystem::path& home, std::uint32_t pid,
                                                        std::uint64_t started_ms);
std::optional<ClaudePidSession> read_claude_pid_session(std::uint32_t pid, std::uint64_t started_ms);

// The entries of ~/.claude/sessions in listing order (empty when it cannot
// be listed), for `scan_claude_pid_sessions`.
std::vector<std::filesystem::path> claude_pid_record_entries(const std::filesystem::path& home);

// True when a record of a process other than `pid` names `conversation_id`.
bool scan_claude_pid_sessions(const std::vector<std::filesystem::path>& entries, std::uint32_t pid,
                              std::string_view conversation_id);

// When the Claude conversation's file was last written, in epoch ms.
std::optional<std::uint64_t> claude_conversation_mtime_ms(const std::filesystem::path& home,
                                                          std::string_view id);
std::optional<std::uint64_t> claude_conversation_mtime_ms(std::string_view id);

}  // namespace corvella::agents
