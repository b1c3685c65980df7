/*
 * Maps an agent's name and a conversation id to a file under the home folder, and checks paths
 * handed in from elsewhere against the same stores. A lookup validates the id, tries the
 * process-wide cache, then runs the search that fits the agent's own file layout and records the
 * outcome in the cache. Gemini files need more than their name, so their first line is parsed as
 * JSON. The store check works apart from the cache and compares canonical paths.
 */
#include "agents/store_paths.hpp"

#include "agents/clearing_cache.hpp"
#include "agents/file_io.hpp"
#include "agents/session_id.hpp"
#include "common/file_error.hpp"
#include "common/file_read.hpp"
#include "common/files.hpp"
#include "common/json.hpp"
#include "common/path_text.hpp"
#include "common/unicode.hpp"
#include "platform/home.hpp"

#include <boost/json/value.hpp>

#include <system_error>

namespace corvella::agents {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kFirstLineLimit = 49'152;

using PathCache = ClearingCache<std::pair<std::string, std::string>, fs::path, StringPairHash>;

// The function-local static is built on first use, and lookups, clearing and the size query all go
// through this one instance.
PathCache& path_cache() {
  static PathCache cache(256);
  return cache;
}

bool is_ascii_alnum(char32_t c) {
  return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || (c >= U'0' && c <= U'9');
}

// Walks the whole sessions tree, as the id alone does not tell the subfolder. For the id "abc123"
// a name such as "rollout-x-abc123.jsonl" fits.
std::optional<fs::path> search_codex(const fs::path& home, std::string_view id) {
  std::vector<fs::path> files;
  common::collect_files_recursive(home / ".codex" / "sessions", files);
  const std::string suffix = "-" + std::string(id) + ".jsonl";
  for (auto& file : files) {
    const std::string name = file.filename().string();
    if (common::is_valid_utf8(name) && name.starts_with("rollout-") && name.ends_with(suffix)) return file;
  }
  return std::nullopt;
}

std::optional<fs::path> search_claude(const fs::path& home, std::string_view id) {
  const fs::path projects = home / ".claude" / "projects";
  const std::string file_name = std::string(id) + ".jsonl";
  // The project folder's name comes from a working folder that is not known here, so each project
  // is tried for "<id>.jsonl" and the first hit wins.
  for (const auto& entry : list_folder(projects)) {
    fs::path candidate = projects / entry / file_name;
    if (is_non_folder(candidate)) return candidate;
  }
  return std::nullopt;
}

std::optional<fs::path> search_gemini(const fs::path& home, std::string_view id) {
  // Valid ids may have 6 or 7 characters, too few for the 8 that the file name carries.
  if (id.size() < 8) return std::nullopt;
  const std::string suffix = "-" + std::string(id.substr(0, 8)) + ".jsonl";
  for (const auto& chats : gemini_chat_dirs(home, std::nullopt)) {
    for (const auto& name : list_folder(chats)) {
      if (!common::is_valid_utf8(name) || !name.starts_with("session-") || !name.ends_with(suffix)) continue;
      fs::path file = chats / name;
      // The name holds just the first 8 characters of the id, so two conversations can share them;
      // the full id in the first line decides.
      if (read_gemini_session_id(file) == id) return file;
    }
  }
  return std::nullopt;
}

// True when every component of `root` leads `path`.
bool has_leading_components(const fs::path& path, const fs::path& root) {
  auto p = path.begin();
  // Comparing whole components keeps "/h/.claude2/x" from counting as inside "/h/.claude", which a
  // plain text prefix test would accept.
  for (auto r = root.begin(); r != root.end(); ++r, ++p)
    if (p == path.end() || *p != *r) return false;
  return true;
}

}  // namespace

std::vector<fs::path> agent_store_roots(const fs::path& home) {
  return {home / ".claude", home / ".codex", home / ".gemini"};
}

std::optional<fs::path> find_conversation_file(const fs::path& home, std::string_view agent,
                                               std::string_view id) {
  // This must come before the searches, since they build file names from the id; a separator such
  // as '/' is refused here.
  if (!is_valid_session_id(id)) return std::nullopt;
  const std::pair<std::string, std::string> key{std::string(agent), std::string(id)};
  if (auto cached = path_cache().get(key); cached && is_non_folder(*cached)) return cached;

  std::optional<fs::path> found;
  if (agent == "codex")
    found = search_codex(home, id);
  else if (agent == "claude")
    found = search_claude(home, id);
  else if (agent == "gemini")
    found = search_gemini(home, id);

  // Misses are not stored, so a file that appears later is found by the next call. Erasing drops a
  // remembered path whose file has since gone.
  if (found)
    path_cache().put(key, *found);
  else
    path_cache().erase(key);
  return found;
}

std::optional<fs::path> find_conversation_file(std::string_view agent, std::string_view id) {
  if (!is_valid_session_id(id)) return std::nullopt;
  return find_conversation_file(platform::home_dir(), agent, id);
}

// "/srv/my.app" becomes "-srv-my-app". The walk goes by code point, not by byte, so "é" gives one
// '-' although it takes two bytes; a code point from 0x10000 up is two UTF-16 units and gives
// "--".
std::string claude_project_dir_name(std::string_view cwd) {
  std::string out;
  out.reserve(cwd.size());
  std::size_t pos = 0;
  while (pos < cwd.size()) {
    const char32_t c = common::next_code_point(cwd, pos);
    if (is_ascii_alnum(c))
      out.push_back(static_cast<char>(c));
    else
      out.append(c >= 0x10000 ? "--" : "-");
  }
  return out;
}

std::optional<fs::path> claude_project_dir_match(const fs::path& entry, std::string_view cwd) {
  const std::string name = entry.filename().string();
  if (!common::is_valid_utf8(name)) return std::nullopt;
  const std::string wanted = claude_project_dir_name(cwd);
  // Both rules compare exactly: on this system folders that differ only in
  // case are different folders, and so are their project names.
  bool matches = name == wanted;
  // A cut name needs at least 202 characters: the 200 shared ones, '-' at index 200 and one or
  // more of tail. `wanted` is pure ASCII, so its bytes and characters agree.
  if (!matches && wanted.size() > 200 && name.size() > 201) {
    matches = name.compare(0, 200, wanted, 0, 200) == 0 && name[200] == '-';
    for (std::size_t i = 201; matches && i < name.size(); ++i)
      matches = is_ascii_alnum(static_cast<unsigned char>(name[i])) || name[i] == '-';
  }
  // The disk is asked last, once the name already fits.
  if (matches && is_folder(entry)) return entry;
  return std::nullopt;
}

std::vector<fs::path> gemini_chat_dirs(const fs::path& home, const std::optional<std::string>& cwd) {
  std::vector<fs::path> out;
  const fs::path tmp = home / ".gemini" / "tmp";
  for (const auto& entry : list_folder(tmp)) {
    fs::path chats = tmp / entry / "chats";
    if (!is_folder(chats)) continue;
    if (cwd) {
      // A file that cannot be read as text counts as empty.
      if (!gemini_root_matches(read_gemini_project_root(tmp / entry).value_or(""), *cwd)) continue;
    }
    out.push_back(std::move(chats));
  }
  return out;
}

std::optional<std::string> read_gemini_project_root(const fs::path& project) {
  // The file holds one folder path; anything longer is not one.
  constexpr std::size_t kProjectRootMaxBytes = 64u << 10;
  auto text = common::read_whole_file(project / ".project_root", kProjectRootMaxBytes);
  if (!text || !common::is_valid_utf8(*text)) return std::nullopt;
  return std::string(common::trim_white_space(*text));
}

bool gemini_root_matches(std::string_view root, std::string_view cwd) {
  // Both sides get the same form, so a root with a trailing slash still equals the working folder
  // without one.
  return path_match_key(root) == path_match_key(cwd);
}

std::string path_match_key(std::string_view folder) {
  return common::normalize_path_slashes(folder);
}

std::optional<std::string> read_gemini_session_id(const fs::path& file) {
  const auto line = read_first_line(file, kFirstLineLimit);
  if (!line || !common::is_valid_utf8(*line)) return std::nullopt;
  auto parsed = json::parse(common::trim_white_space(*line));
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const auto& obj = parsed->get_object();
  // A missing or non-string "kind" is let through; a string other than "main" rules the file out.
  if (const auto* kind = obj.if_contains("kind"); kind && kind->is_string() && kind->get_string() != "main")
    return std::nullopt;
  const auto* id = obj.if_contains("sessionId");
  if (!id || !id->is_string() || !is_valid_session_id(id->get_string())) return std::nullopt;
  return std::string(id->get_string());
}

std::expected<fs::path, std::string> ensure_in_agent_stores(const fs::path& home, std::string_view path) {
  std::error_code ec;
  // Resolving links and ".." first means the check sees the real target, so a link inside a store
  // that points elsewhere is refused. The path must exist for this to succeed.
  fs::path canonical = fs::canonical(fs::path(path), ec);
  if (ec) return std::unexpected("open " + std::string(path) + ": " + common::os_error(ec.value()));
  for (const auto& root : agent_store_roots(home)) {
    std::error_code root_ec;
    // The root is resolved as well; otherwise a store that is itself a link would never match the
    // resolved path.
    const fs::path canonical_root = fs::canonical(root, root_ec);
    if (root_ec) continue;  // a store that does not exist accepts nothing
    if (has_leading_components(canonical, canonical_root)) return canonical;
  }
  return std::unexpected("path outside agent session stores");
}

std::expected<fs::path, std::string> ensure_in_agent_stores(std::string_view path) {
  return ensure_in_agent_stores(platform::home_dir(), path);
}

void clear_conversation_path_cache() {
  path_cache().clear();
}

std::size_t conversation_path_cache_size() {
  return path_cache().size();
}

}  // namespace corvella::agents
