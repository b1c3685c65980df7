/*
 * Finds the local folder that matches a project on another PC, and keeps the map of remembered
 * folders as a JSON file. Matching goes by folder name, last path component and remote URL, with
 * URLs reduced to one plain form first. Other helpers turn a foreign name into a usable folder
 * name and read and write the map.
 */
#include "peer/project_folders.hpp"

#include "common/atomic_file.hpp"
#include "common/file_read.hpp"
#include "common/unicode.hpp"
#include "peer/records.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/string.hpp>

namespace corvella::peer {

namespace {

constexpr std::size_t kFoldersFileLimit = 4u << 20;

}  // namespace

std::string normalize_remote_url(std::string_view url) {
  std::string s = common::to_lower_full(common::trim_white_space(url));
  if (const auto scheme = s.find("://"); scheme != std::string::npos) {
    s.erase(0, scheme + 3);
  } else if (const auto colon = s.find(':');
             colon != std::string::npos && s.substr(0, colon).find('/') == std::string::npos) {
    // The short form "user@host:path" has no scheme, and its first colon comes before any slash.
    // With a scheme this branch is skipped, so a port such as ":22" stays in the text.
    s[colon] = '/';
  }
  if (const auto at = s.find('@'); at != std::string::npos && s.substr(0, at).find('/') == std::string::npos)
    s.erase(0, at + 1);
  while (!s.empty() && s.back() == '/') s.pop_back();
  if (s.size() > 3 && s.ends_with(".git")) s.resize(s.size() - 4);
  return s;
}

std::string last_path_component(std::string_view path) {
  while (!path.empty() && (path.back() == '/' || path.back() == '\\')) path.remove_suffix(1);
  const auto cut = path.find_last_of("/\\");
  return std::string(cut == std::string_view::npos ? path : path.substr(cut + 1));
}

// Replaces separators, reserved characters and control characters by "_", so "a/b:c" gives
// "a_b_c". Dots at both ends are removed, so ".." can't come out as a name; if nothing is left the
// result is "helper".
std::string safe_folder_name(std::string_view name) {
  std::string replaced;
  std::size_t pos = 0;
  while (pos < name.size()) {
    const char32_t c = common::next_code_point(name, pos);
    const bool bad = std::u32string_view(U"<>:\"/\\|?*").find(c) != std::u32string_view::npos || c <= 31 ||
                     (c >= 127 && c <= 159);
    common::append_utf8(replaced, bad ? U'_' : c);
  }
  std::string_view s = common::trim_white_space(replaced);
  while (!s.empty() && s.front() == '.') s.remove_prefix(1);
  while (!s.empty() && s.back() == '.') s.remove_suffix(1);
  if (s.empty()) return "helper";
  std::string out;
  pos = 0;
  // Counts code points, not bytes, so the cut at 60 never splits a character.
  for (std::size_t n = 0; n < 60 && pos < s.size(); ++n) common::append_utf8(out, common::next_code_point(s, pos));
  return out;
}

std::map<std::string, std::string> read_peer_folders(const std::filesystem::path& file) {
  std::map<std::string, std::string> out;
  auto text = common::read_whole_file(file, kFoldersFileLimit);
  if (!text) return out;
  boost::system::error_code ec;
  const auto value = boost::json::parse(*text, ec);
  if (ec || !value.is_object()) return out;
  for (const auto& [key, v] : value.get_object()) {
    // One value that is not a string discards the whole map, including the entries already read.
    if (!v.is_string()) return {};
    out.emplace(std::string(key), std::string(v.get_string()));
  }
  return out;
}

// std::map iterates in key order, so equal maps always give the same text. Keys and paths go
// through the JSON serializer, which escapes quotes and the backslashes of Windows paths.
std::string peer_folders_text(const std::map<std::string, std::string>& folders) {
  if (folders.empty()) return "{}";
  std::string out = "{\n";
  bool first = true;
  for (const auto& [key, path] : folders) {
    if (!first) out += ",\n";
    first = false;
    out += "  " + boost::json::serialize(boost::json::string(key)) + ": " +
           boost::json::serialize(boost::json::string(path));
  }
  out += "\n}";
  return out;
}

void write_peer_folders(const std::filesystem::path& file, const std::map<std::string, std::string>& folders) {
  // The error is ignored here because a folder that could not be made shows up in the write that
  // follows.
  std::error_code ignored;
  std::filesystem::create_directories(file.parent_path(), ignored);
  (void)common::write_atomic(file, peer_folders_text(folders));
}

// Each rule runs over all candidates before the next is tried, so a later candidate whose name
// matches `lead` wins over an earlier one that matches only by project. Within a rule the first
// candidate wins.
std::optional<std::string> find_project_folder(const std::vector<FolderCandidate>& candidates, std::string_view lead,
                                               std::string_view project, std::string_view remote) {
  for (const auto& c : candidates)
    if (same_path(c.name, lead)) return c.path;
  for (const auto& c : candidates)
    if (same_path(last_path_component(c.path), project)) return c.path;
  for (const auto& c : candidates)
    if (same_path(c.name, project)) return c.path;
  // `c.remote` is compared as it stands, so candidates must carry the normalized form. An empty
  // remote is skipped, or it would match every candidate without one.
  const std::string wanted = normalize_remote_url(remote);
  if (!wanted.empty())
    for (const auto& c : candidates)
      if (c.remote == wanted) return c.path;
  return std::nullopt;
}

}  // namespace corvella::peer
