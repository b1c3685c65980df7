/*
 * Finds the label for a record's folder. project_label first replaces a Gemini marker by the path
 * its hash stands for, giving "" when the hash is unknown, and then lets path_is_under test the
 * project folders in the order given.
 */
#include "usage/project_label.hpp"

namespace corvella::usage {

bool path_is_under(std::string_view path, std::string_view folder) {
  const std::string f = normalize_path_slashes(folder);
  if (f.empty()) return false;
  const std::string p = normalize_path_slashes(path);
  if (p == f) return true;
  // The slash test keeps "/a/bc" from counting as below "/a/b".
  return p.size() > f.size() && p.starts_with(f) && p[f.size()] == '/';
}

std::string_view trim_trailing_separators(std::string_view path) {
  while (!path.empty() && (path.back() == '/' || path.back() == '\\')) path.remove_suffix(1);
  return path;
}

std::string project_label(std::string_view project, std::span<const std::string> projects,
                          const GeminiProjectHashes& hashes) {
  std::string_view text = project;
  if (text.size() >= kGeminiProjectMarker.size() && text.starts_with(kGeminiProjectMarker)) {
    const auto it = hashes.find(std::string(text.substr(kGeminiProjectMarker.size())));
    if (it == hashes.end() || it->second.empty()) return "";
    text = it->second;
  }
  if (text.empty()) return "";
  // With nested project folders the one listed first wins, even if a later one is a closer match.
  for (const auto& folder : projects)
    if (path_is_under(text, folder)) return std::string(trim_trailing_separators(folder));
  const std::string_view trimmed = trim_trailing_separators(text);
  // A path made only of separators, such as "/", would trim to nothing, so it is returned
  // untrimmed.
  return std::string(trimmed.empty() ? text : trimmed);
}

}  // namespace corvella::usage
