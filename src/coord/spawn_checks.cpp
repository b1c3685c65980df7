/*
 * Screens the agent, branch and task of a spawn request and returns a refusal text, or nothing
 * when they pass. The checks run in that order and stop at the first refusal, so a request with
 * several faults reports one. An empty agent or branch skips its own check.
 */
#include "coord/spawn_checks.hpp"

#include <algorithm>
#include <array>

namespace corvella::coord {

namespace {

constexpr std::array<std::string_view, 4> kAgents = {"claude", "codex", "gemini", "opencode"};

// Takes an unsigned byte so that the bytes of non-ASCII UTF-8 characters, 0x80 and up, are not
// negative and caught by the 0x20 test; they are allowed.
bool bad_ref_byte(unsigned char ch) {
  return ch < 0x20 || ch == 0x7f || ch == ' ' || ch == '~' || ch == '^' || ch == ':' || ch == '?' ||
         ch == '*' || ch == '[' || ch == '\\';
}

}  // namespace

bool is_git_branch_name(std::string_view name) {
  if (name.empty() || name == "@" || name.front() == '-' || name.front() == '/' || name.back() == '/' ||
      name.back() == '.')
    return false;
  if (name.find("..") != std::string_view::npos || name.find("@{") != std::string_view::npos ||
      name.find("//") != std::string_view::npos)
    return false;
  if (std::any_of(name.begin(), name.end(),
                  [](char ch) { return bad_ref_byte(static_cast<unsigned char>(ch)); }))
    return false;
  // A leading, trailing or doubled slash was refused above, so no part is empty and `part.front()`
  // is valid. Each part is tested by itself: `a/.b` fails on its second part, `x.lock/y` on its
  // first.
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = name.find('/', start);
    const std::string_view part = name.substr(start, slash == std::string_view::npos ? slash : slash - start);
    if (part.front() == '.' || part.ends_with(".lock")) return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

std::optional<std::string> check_spawn_task(std::string_view task) {
  if (task.starts_with("-"))
    return "a task must not begin with \"-\" — the agent would read it as an option; begin it with a word";
  return std::nullopt;
}

std::optional<std::string> check_spawn_request(std::string_view agent, std::string_view branch,
                                               std::string_view task) {
  if (!agent.empty() && std::find(kAgents.begin(), kAgents.end(), agent) == kAgents.end())
    return "unknown agent '" + std::string(agent) + "' — use claude, codex, gemini or opencode";
  if (!branch.empty() && !is_git_branch_name(branch))
    return "'" + std::string(branch) +
           "' is not a valid git branch name — pick another (see git check-ref-format)";
  return check_spawn_task(task);
}

}  // namespace corvella::coord
