/*
 * Each agent has its own lister, which walks that agent's store, drops what is older than the
 * lower bound and appends the rest to a shared output vector. Claude and Gemini conversations are
 * tied to the folder by where their files lie, Codex ones by the folder named in their first line.
 * OpenCode is asked through its command line, and its JSON answer is filtered in the same way.
 * list_conversations_for_cwd works out the bound once and picks the lister; an agent name it does
 * not know gives an empty list.
 */
#include "agents/folder_conversations.hpp"

#include "agents/file_io.hpp"
#include "agents/json_lines.hpp"
#include "agents/listing.hpp"
#include "agents/opencode_runner.hpp"
#include "agents/session_id.hpp"
#include "agents/store_paths.hpp"
#include "common/json.hpp"
#include "platform/home.hpp"

#include <boost/json/value.hpp>

#include <algorithm>

namespace corvella::agents {

namespace bj = boost::json;
namespace fs = std::filesystem;

namespace {

// A first line cut at this limit before its closing brace no longer parses as an object, so
// list_codex leaves that file out.
constexpr std::size_t kFirstLineLimit = 49'152;

// Only the last dot counts, so "a.jsonl.bak" is refused, and so is a bare ".jsonl", which has no
// stem to serve as an id.
bool has_jsonl_extension(std::string_view name) {
  const auto dot = name.rfind('.');
  return dot != std::string_view::npos && dot != 0 && name.substr(dot + 1) == "jsonl";
}

// The entry for `file` when it was modified no earlier than `lower_bound`.
std::optional<FolderConversation> recent_file(const fs::path& file, std::string id,
                                              std::uint64_t lower_bound) {
  const auto info = file_info(file);
  // A file without a modification time cannot be placed against the bound and is left out, as is
  // one that vanished after the folder was listed.
  if (!info || !info->mtime_ms || *info->mtime_ms < lower_bound) return std::nullopt;
  return FolderConversation{std::move(id), info->btime_ms, *info->mtime_ms};
}

void claude_in(const fs::path& folder, std::uint64_t lower_bound, std::vector<FolderConversation>& out) {
  for (const auto& name : list_folder(folder)) {
    if (!has_jsonl_extension(name)) continue;
    std::string stem = name.substr(0, name.rfind('.'));
    if (stem.size() >= 6 && stem.starts_with("agent-")) continue;  // a sub-agent's transcript
    // The id is taken from the file name alone; the transcript is never opened here, so this check
    // is what keeps other .jsonl files out.
    if (!is_valid_session_id(stem)) continue;
    if (auto entry = recent_file(folder / name, std::move(stem), lower_bound))
      out.push_back(std::move(*entry));
  }
}

void list_claude(const fs::path& home, std::string_view cwd, std::uint64_t lower_bound,
                 std::vector<FolderConversation>& out) {
  const fs::path projects = home / ".claude" / "projects";
  const fs::path exact = projects / claude_project_dir_name(cwd);
  // An exactly named folder settles the search. Only without one is each entry of the projects
  // folder put to claude_project_dir_match, and the transcripts of all that match are gathered.
  if (is_folder(exact)) {
    claude_in(exact, lower_bound, out);
    return;
  }
  for (const auto& name : list_folder(projects))
    if (auto folder = claude_project_dir_match(projects / name, cwd)) claude_in(*folder, lower_bound, out);
}

// Sub-folders of `folder` (links followed), newest name first.
std::vector<fs::path> folders_descending(const fs::path& folder) {
  std::vector<std::string> names = list_folder(folder);
  std::erase_if(names, [&](const std::string& n) { return !is_folder(folder / n); });
  // The names are compared as text, so newest first holds for zero-padded numbers: "10" comes
  // before "09", but a plain "9" would come before "10".
  std::sort(names.begin(), names.end(), std::greater<>());
  std::vector<fs::path> out;
  for (auto& n : names) out.push_back(folder / n);
  return out;
}

// The three newest day folders of year/month/day.
std::vector<fs::path> codex_day_folders(const fs::path& root) {
  std::vector<fs::path> days;
  for (const auto& year : folders_descending(root))
    for (const auto& month : folders_descending(year))
      for (const auto& day : folders_descending(month)) {
        days.push_back(day);
        // Returning here leaves all three loops at once, so older years and months are not even
        // listed. If March holds only day 01, the other two folders come from the month folder
        // before it.
        if (days.size() == 3) return days;
      }
  return days;
}

void list_codex(const fs::path& home, std::string_view cwd, std::uint64_t lower_bound,
                std::vector<FolderConversation>& out) {
  const std::string want = path_match_key(cwd);
  for (const auto& day : codex_day_folders(home / ".codex" / "sessions")) {
    for (const auto& name : list_folder(day)) {
      if (!has_jsonl_extension(name)) continue;
      const fs::path file = day / name;
      const auto info = file_info(file);
      // The time is checked before the file is opened, so old conversations cost one metadata call
      // and no read.
      if (!info || !info->mtime_ms || *info->mtime_ms < lower_bound) continue;
      const auto first = read_first_line(file, kFirstLineLimit);
      if (!first) continue;
      const auto line = parse_object_line(*first);
      // The test for "payload" must come before at(), which throws on a missing key.
      if (!line || string_member(*line, "type") != "session_meta" || !line->contains("payload")) continue;
      const bj::value& payload = line->at("payload");
      // get_object() below does not check the kind of the value, so a payload that is no object
      // has to be turned away first.
      if (is_subagent_session(payload) || !payload.is_object()) continue;
      const auto id = string_member(payload.get_object(), "id");
      const auto folder = string_member(payload.get_object(), "cwd");
      // Both folders go through path_match_key, so they are compared by key and not by their raw
      // spelling.
      if (!id || !folder || !is_valid_session_id(*id) || path_match_key(*folder) != want) continue;
      out.push_back({std::string(*id), info->btime_ms, *info->mtime_ms});
    }
  }
}

void list_gemini(const fs::path& home, std::string_view cwd, std::uint64_t lower_bound,
                 std::vector<FolderConversation>& out) {
  for (const auto& chats : gemini_chat_dirs(home, std::string(cwd))) {
    for (const auto& name : list_folder(chats)) {
      if (name.size() < 8 || !name.starts_with("session-") || !name.ends_with(".jsonl")) continue;
      const fs::path file = chats / name;
      const auto info = file_info(file);
      if (!info || !info->mtime_ms || *info->mtime_ms < lower_bound) continue;
      // The id comes from inside the file, not from its name. No folder check is needed, as
      // gemini_chat_dirs was already asked for this folder's chats.
      if (auto id = read_gemini_session_id(file))
        out.push_back({std::move(*id), info->btime_ms, *info->mtime_ms});
    }
  }
}

// A missing key counts as 0, while a value that is no non-negative integer sets `bad`. The flag is
// never cleared here, so one flag can serve several calls in a row.
std::optional<std::uint64_t> optional_millis(const bj::object& session, std::string_view key, bool& bad) {
  const bj::value* v = member(session, key);
  if (!v) return 0;
  auto n = non_negative_integer(v);
  if (!n) bad = true;
  return n;
}

}  // namespace

std::vector<FolderConversation> parse_opencode_sessions(std::string_view output, std::string_view cwd,
                                                        std::uint64_t lower_bound) {
  // Text that the command prints before the JSON array is skipped; it must hold no '[' itself, or
  // parsing would start too early.
  const std::size_t bracket = output.find('[');
  if (bracket == std::string_view::npos) return {};
  auto parsed = json::parse(output.substr(bracket));
  if (!parsed || !parsed->is_array()) return {};

  std::vector<FolderConversation> all;
  // Runs parallel to `all`: entry i here is the directory of session i, so both must grow
  // together.
  std::vector<std::string> directories;
  for (const auto& element : parsed->get_array()) {
    // Any session of the wrong shape makes the whole output unreadable.
    const bj::object* session = element.if_object();
    if (!session) return {};
    const bj::value* id = member(*session, "id");
    const bj::value* directory = member(*session, "directory");
    if (!id || !id->is_string() || (directory && !directory->is_string())) return {};
    bool bad = false;
    const auto created = optional_millis(*session, "created", bad);
    const auto updated = optional_millis(*session, "updated", bad);
    if (bad) return {};
    // `updated` holds a value here, since optional_millis returns none only after setting `bad`. A
    // session without "updated" gets 0 and so passes only a bound of 0.
    all.push_back({std::string(id->get_string()), created, *updated});
    directories.emplace_back(directory ? std::string_view(directory->get_string()) : std::string_view());
  }
  std::vector<FolderConversation> out;
  const std::string want = path_match_key(cwd);
  for (std::size_t i = 0; i < all.size(); ++i) {
    // Filtering starts once every session has the right shape. An invalid id costs only its own
    // session, unlike a malformed one above, which empties the whole result.
    if (!is_valid_session_id(all[i].id)) continue;
    if (all[i].updatedMs >= lower_bound && path_match_key(directories[i]) == want)
      out.push_back(std::move(all[i]));
  }
  return out;
}

std::vector<FolderConversation> list_conversations_for_cwd(const fs::path& home, std::string_view agent,
                                                           std::string_view cwd, std::uint64_t since_ms) {
  // The bound is clamped because the subtraction is unsigned: 10'000 gives 8'000, while 1'500
  // gives 0 instead of wrapping to a huge number that no file could reach.
  const std::uint64_t lower_bound = since_ms < 2000 ? 0 : since_ms - 2000;
  std::vector<FolderConversation> out;
  if (agent == "claude") {
    list_claude(home, cwd, lower_bound, out);
  } else if (agent == "codex") {
    list_codex(home, cwd, lower_bound, out);
  } else if (agent == "gemini") {
    list_gemini(home, cwd, lower_bound, out);
  } else if (agent == "opencode") {
    const OpencodeOutcome run =
        run_opencode_cli(home, "list", {"session", "list", "--format", "json", "-n", "30"});
    if (run.ok) out = parse_opencode_sessions(run.text, cwd, lower_bound);
  }
  return out;
}

std::vector<FolderConversation> list_conversations_for_cwd(std::string_view agent, std::string_view cwd,
                                                           std::uint64_t since_ms) {
  return list_conversations_for_cwd(platform::home_dir(), agent, cwd, since_ms);
}

}  // namespace corvella::agents
