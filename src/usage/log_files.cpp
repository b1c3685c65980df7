/*
 * Finds the folders where the agents keep their logs and lists the log files below them.
 * agent_log_roots combines the home folder with environment variables and keeps just the folders
 * that exist. collect_log_files then walks a folder down to a given depth and appends files by
 * extension. Folders and entries that cannot be read are passed over without an error.
 */
#include "usage/log_files.hpp"

#include "common/unicode.hpp"
#include "platform/home.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace corvella::usage {

namespace fs = std::filesystem;

namespace {

// A variable that is set but empty counts as unset.
std::optional<std::string> env_value(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v) return std::nullopt;
  return std::string(v);
}

std::optional<fs::path> folder_if_exists(fs::path p) {
  if (is_folder(p)) return p;
  return std::nullopt;
}

// Splits a path for comparison: repeated slashes and a "." after the first part drop out, while
// ".." stays as it is. "/a//b/./" gives "/", "a", "b", and "./a" gives ".", "a". The views point
// into `s`, which must outlive them.
std::vector<std::string_view> components(const std::string& s) {
  std::vector<std::string_view> out;
  std::string_view rest(s);
  if (rest.starts_with('/')) out.push_back("/");
  while (!rest.empty()) {
    const std::size_t slash = rest.find('/');
    const std::string_view part = rest.substr(0, slash);
    if (!part.empty() && !(part == "." && !out.empty())) out.push_back(part);
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return out;
}

// The extension the walk matches: after the last ".", none for names
// without one, with only a leading one, and for "..".
std::optional<std::string_view> extension_of(std::string_view name) {
  if (name == "..") return std::nullopt;
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  // "a.tar.gz" gives "gz", and "a." gives an empty extension rather than none.
  const std::string_view ext = name.substr(dot + 1);
  if (!common::is_valid_utf8(ext)) return std::nullopt;
  return ext;
}

// Folds just A to Z, so the result does not depend on the locale.
bool equals_ascii_ci(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

struct DirCloser {
  void operator()(DIR* d) const { closedir(d); }
};

}  // namespace

bool is_folder(const fs::path& p) {
  struct stat st {};
  // stat follows links, so a link to a folder counts as a folder here, unlike in the walk below.
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool same_components(const fs::path& a, const fs::path& b) {
  return components(a.native()) == components(b.native());
}

AgentLogRoots agent_log_roots(const fs::path& home) {
  AgentLogRoots roots;
  std::vector<fs::path> candidates = {home / ".claude" / "projects"};
  if (auto dir = env_value("CLAUDE_CONFIG_DIR")) candidates.push_back(fs::path(*dir) / "projects");
  candidates.push_back(home / ".config" / "claude" / "projects");
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    // Comparing neighbours is enough: the first and last candidates always differ, so a repeat
    // must involve the one from the environment between them. With CLAUDE_CONFIG_DIR set to the
    // home's .claude, the second is skipped and its logs are not listed twice.
    if (i > 0 && same_components(candidates[i], candidates[i - 1])) continue;
    if (is_folder(candidates[i])) roots.claude.push_back(candidates[i]);
  }

  // The variable replaces the default folder, whereas the one for Claude adds a further candidate.
  const fs::path codex_home = env_value("CODEX_HOME").value_or((home / ".codex").native());
  roots.codex = folder_if_exists(codex_home / "sessions");
  roots.gemini = folder_if_exists(home / ".gemini" / "tmp");
  const fs::path data_home = env_value("XDG_DATA_HOME").value_or((home / ".local" / "share").native());
  roots.opencode = folder_if_exists(data_home / "opencode" / "storage" / "message");
  return roots;
}

AgentLogRoots agent_log_roots() {
  return agent_log_roots(platform::home_dir());
}

void collect_log_files(const fs::path& folder, std::initializer_list<std::string_view> extensions,
                       std::size_t depth, std::vector<fs::path>& out) {
  std::unique_ptr<DIR, DirCloser> dir(opendir(folder.c_str()));
  if (!dir) return;
  while (const dirent* e = readdir(dir.get())) {
    const std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    // A link is not a real folder here, so the walk does not descend through links and cannot run
    // in circles. A link whose name has a wanted extension is still listed.
    bool real_folder = e->d_type == DT_DIR;
    // Some file systems do not report the type, so it is looked up, again without following a
    // link.
    if (e->d_type == DT_UNKNOWN) {
      struct stat st {};
      if (fstatat(dirfd(dir.get()), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      real_folder = S_ISDIR(st.st_mode);
    }
    if (real_folder) {
      // Depth 0 lists just this folder's own files. The test also keeps the unsigned depth from
      // wrapping around.
      if (depth > 0) collect_log_files(folder / e->d_name, extensions, depth - 1, out);
      // A folder is never listed itself, even when its name ends in a wanted extension.
      continue;
    }
    const auto ext = extension_of(name);
    if (!ext) continue;
    for (std::string_view want : extensions) {
      if (equals_ascii_ci(*ext, want)) {
        out.push_back(folder / e->d_name);
        // One match is enough, so a file is not added twice when two wanted extensions are equal.
        break;
      }
    }
  }
}

}  // namespace corvella::usage
