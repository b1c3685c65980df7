/*
 * Links running Claude processes to conversations through the small JSON records kept per process.
 * One path reads the record of a known pid and accepts it only if its contents agree with that
 * process; the other walks a folder listing to see whether a different process holds a
 * conversation. Unreadable or malformed records count as absent, so callers get an empty answer
 * and not an error.
 */
#include "agents/pid_sessions.hpp"

#include "agents/file_io.hpp"
#include "agents/json_lines.hpp"
#include "agents/session_id.hpp"
#include "agents/store_paths.hpp"
#include "common/json.hpp"
#include "common/unicode.hpp"
#include "platform/home.hpp"

#include <boost/json/value.hpp>

namespace corvella::agents {

namespace fs = std::filesystem;

namespace {

// Records are small; anything past this is not a record.
constexpr std::size_t kRecordLimit = 1 << 20;

std::optional<boost::json::object> read_record(const fs::path& file) {
  auto text = read_head(file, kRecordLimit);
  if (!text || !common::is_valid_utf8(*text)) return std::nullopt;
  auto parsed = json::parse(*text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  return std::move(parsed->get_object());
}

bool has_json_extension(const std::string& name) {
  // A leading dot does not start an extension: "12.json" passes, ".json" does not.
  const auto dot = name.rfind('.');
  return dot != std::string::npos && dot != 0 && name.compare(dot + 1, std::string::npos, "json") == 0;
}

}  // namespace

std::optional<ClaudePidSession> read_claude_pid_session(const fs::path& home, std::uint32_t pid,
                                                        std::uint64_t started_ms) {
  const auto record = read_record(home / ".claude" / "sessions" / (std::to_string(pid) + ".json"));
  if (!record) return std::nullopt;
  // The pid inside the record must agree with the file name; a missing or negative one gives an
  // empty optional, which also differs.
  if (non_negative_integer(member(*record, "pid")) != pid) return std::nullopt;
  if (started_ms != 0) {
    const auto started_at = non_negative_integer(member(*record, "startedAt"));
    // For started_ms 10'000 the accepted range is 7'000 to 310'000, both ends included. This keeps
    // out a record left by an earlier process that had the same pid. The 3000 is added on the left
    // because subtracting it from a small unsigned started_ms would wrap.
    if (!started_at || *started_at + 3000 < started_ms || *started_at > started_ms + 300'000)
      return std::nullopt;
  }
  const auto id = string_member(*record, "sessionId");
  if (!id || !is_valid_session_id(*id)) return std::nullopt;
  ClaudePidSession session{std::string(*id), std::nullopt};
  // A missing or unfit cwd costs only the cwd; the session id is still returned.
  if (auto cwd = string_member(*record, "cwd"); cwd && !has_control_char(*cwd))
    session.cwd = std::string(*cwd);
  return session;
}

std::optional<ClaudePidSession> read_claude_pid_session(std::uint32_t pid, std::uint64_t started_ms) {
  return read_claude_pid_session(platform::home_dir(), pid, started_ms);
}

std::vector<fs::path> claude_pid_record_entries(const fs::path& home) {
  const fs::path folder = home / ".claude" / "sessions";
  std::vector<fs::path> entries;
  for (auto& name : list_folder(folder)) entries.push_back(folder / name);
  return entries;
}

bool scan_claude_pid_sessions(const std::vector<fs::path>& entries, std::uint32_t pid,
                              std::string_view conversation_id) {
  for (const auto& entry : entries) {
    if (!has_json_extension(entry.filename().string())) continue;
    const auto record = read_record(entry);
    if (!record) continue;
    // A record without a usable pid does not equal pid, so it is still compared and can make the
    // scan return true.
    if (non_negative_integer(member(*record, "pid")) == pid) continue;  // the process's own record
    if (string_member(*record, "sessionId") == conversation_id) return true;
  }
  return false;
}

std::optional<std::uint64_t> claude_conversation_mtime_ms(const fs::path& home, std::string_view id) {
  const auto file = find_conversation_file(home, "claude", id);
  if (!file) return std::nullopt;
  const auto info = file_info(*file);
  // Empty both when the metadata cannot be read and when it carries no time.
  return info ? info->mtime_ms : std::nullopt;
}

std::optional<std::uint64_t> claude_conversation_mtime_ms(std::string_view id) {
  return claude_conversation_mtime_ms(platform::home_dir(), id);
}

}  // namespace corvella::agents
