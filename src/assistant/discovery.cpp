/*
 * Finds the agent program and the companion command-line tool by trying candidate paths in a fixed
 * order, and builds the assistant's folder path and a chat's file name stem. The first candidate
 * that passes its check wins, and finding none gives nullopt, not an error. The helpers at the top
 * decide what counts as a runnable program and when two paths mean the same file.
 */
#include "assistant/discovery.hpp"

#include "platform/captured_run.hpp"
#include "platform/daemon_exe.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace corvella::assistant {

namespace fs = std::filesystem;

namespace {

// The S_ISREG test is needed because access with X_OK also succeeds on a folder that may be
// searched.
bool is_program(const fs::path& p) {
  struct stat st {};
  return p.is_absolute() && ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
         ::access(p.c_str(), X_OK) == 0;
}

bool is_regular(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Links are resolved first, so a `corvella` link that leads back to the running program counts as
// that program. If either path cannot be resolved, the paths are compared as written.
bool same_file(const fs::path& a, const fs::path& b) {
  std::error_code ea, eb;
  const auto ca = fs::canonical(a, ea);
  const auto cb = fs::canonical(b, eb);
  if (ea || eb) return a == b;
  return ca == cb;
}

}  // namespace

std::optional<fs::path> find_claude_cli(const fs::path& home) {
  if (auto on_path = platform::find_on_path("claude")) return on_path;
  std::vector<fs::path> more{home / ".local" / "bin" / "claude", home / ".claude" / "local" / "claude"};
  if (const char* prefix = std::getenv("NPM_CONFIG_PREFIX"); prefix && *prefix)
    more.push_back(fs::path(prefix) / "bin" / "claude");
  for (const auto& candidate : more)
    if (is_program(candidate)) return candidate;
  return std::nullopt;
}

std::optional<fs::path> find_companion_cli(const fs::path& program) {
  if (const char* cli = std::getenv("CORVELLA_CLI"); cli && *cli && is_regular(cli)) return fs::path(cli);
  std::vector<fs::path> candidates;
  const fs::path dir = program.parent_path();
  if (auto tools = platform::tools_dir(dir)) candidates.push_back(*tools / "corvella");
  candidates.push_back(dir / "corvella");
  for (const auto& candidate : candidates)
    if (is_program(candidate) && !same_file(candidate, program)) return candidate;
  return std::nullopt;
}

fs::path assistant_dir(const fs::path& home) {
  return home / ".corvella" / "assistant";
}

// For example, "a/../b-1" gives "ab-1"; an id with no permitted character gives an empty stem.
std::string chat_file_stem(std::string_view chat_id) {
  std::string out;
  for (const char c : chat_id)
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-') out += c;
  return out;
}

}  // namespace corvella::assistant
