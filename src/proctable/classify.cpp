/*
 * Decides from a process's image name, command line and executable path whether it is an agent,
 * and reads a pane id out of an environment. agent_kind_of_process refuses helpers and desktop
 * apps first, then tries the image name, and parses the command line only when the image is a
 * runtime. Image names are compared through image_stem and paths through path_search_form, so
 * ASCII case and the slash style make no difference. The functions share no mutable state.
 */
#include "proctable/classify.hpp"

#include "common/unicode.hpp"

#include <array>

namespace corvella::proctable {

namespace {

struct PackageMarker {
  std::string_view marker;
  AgentKind kind;
};

// Searched in this order; the first marker found wins.
constexpr std::array<PackageMarker, 4> kPackages{{
    {"/@anthropic-ai/claude-code/", AgentKind::claude},
    {"/@openai/codex/", AgentKind::codex},
    {"/@google/gemini-cli/", AgentKind::gemini},
    {"/opencode-ai/", AgentKind::opencode},
}};

// Compared with text from path_search_form, so a marker with a capital letter or a backslash would
// never match.
constexpr std::array<std::string_view, 4> kDesktopMarkers{"/windowsapps/", "/anthropicclaude/",
                                                          "/claude.app/contents/", "/claude-desktop/"};

char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

bool iequals_ascii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}

// Backslashes as slashes, ASCII lower-cased: the form path markers are
// searched in.
std::string path_search_form(std::string_view s) {
  std::string out = ascii_lower(s);
  for (char& c : out)
    if (c == '\\') c = '/';
  return out;
}

}  // namespace

std::string image_stem(std::string_view name) {
  const auto sep = name.find_last_of("/\\");
  std::string_view last = sep == std::string_view::npos ? name : name.substr(sep + 1);
  // Without a dot the whole component stays; a name that begins with a dot gives an empty stem,
  // which names no agent.
  last = last.substr(0, last.find('.'));
  return ascii_lower(last);
}

std::optional<AgentKind> agent_kind_of_image(std::string_view name) {
  return agent_kind_from_name(image_stem(name));
}

bool is_runtime_image(std::string_view name) {
  const auto stem = image_stem(name);
  return stem == "node" || stem == "bun";
}

std::optional<CommandAgent> agent_kind_of_command(std::span<const std::string> cmd) {
  if (cmd.empty() || !is_runtime_image(cmd[0])) return std::nullopt;
  std::size_t i = 1;
  while (i < cmd.size() && !cmd[i].empty() && cmd[i].front() == '-') ++i;
  // For `bun x claude --resume`, i moves from 1 to 2, claude is recognised there, and own_args is
  // 3, the index of --resume.
  if (image_stem(cmd[0]) == "bun" && i < cmd.size() && (cmd[i] == "x" || cmd[i] == "run")) ++i;
  if (i >= cmd.size()) return std::nullopt;
  if (auto kind = agent_kind_of_image(cmd[i])) return CommandAgent{*kind, i + 1};
  // A script like /lib/@openai/codex/bin/main.js has the stem main, which names no agent, so its
  // package folder decides.
  const auto script = path_search_form(cmd[i]);
  for (const auto& p : kPackages)
    if (script.find(p.marker) != std::string::npos) return CommandAgent{p.kind, i + 1};
  return std::nullopt;
}

bool is_desktop_app_path(std::string_view path) {
  const auto text = path_search_form(path);
  for (auto marker : kDesktopMarkers)
    if (text.find(marker) != std::string::npos) return true;
  return false;
}

bool skip_agent_helper_process(const ProcInfo& p) {
  // Starts at 1 because cmd[0] is the program itself.
  for (std::size_t i = 1; i < p.cmd.size(); ++i)
    if (p.cmd[i].starts_with("--type=")) return true;
  if (p.exe && is_desktop_app_path(*p.exe)) return true;
  return !p.cmd.empty() && is_desktop_app_path(p.cmd[0]);
}

std::optional<AgentKind> agent_kind_of_process(const ProcInfo& p) {
  if (skip_agent_helper_process(p)) return std::nullopt;
  if (auto kind = agent_kind_of_image(p.name)) return kind;
  if (!is_runtime_image(p.name)) return std::nullopt;
  auto found = agent_kind_of_command(p.cmd);
  if (!found) return std::nullopt;
  return found->kind;
}

// Looser than agent_kind_of_process: every node or bun process passes, as do helpers, so a match
// still needs the full test.
bool is_agent_like(const ProcInfo& p) {
  return agent_kind_of_image(p.name) || is_runtime_image(p.name);
}

bool is_console_host(std::string_view name) {
  const auto stem = image_stem(name);
  return stem == "conhost" || stem == "openconsole";
}

std::optional<std::string> read_session_env(std::span<const std::string> environ) {
  for (const auto& entry : environ) {
    const auto eq = entry.find('=');
    if (eq == std::string::npos) continue;
    if (!iequals_ascii(std::string_view(entry).substr(0, eq), kSessionEnvVar)) continue;
    const auto value = common::trim_white_space(std::string_view(entry).substr(eq + 1));
    // A blank value does not end the search; a later entry of the same name can still supply the
    // id.
    if (!value.empty()) return std::string(value);
  }
  return std::nullopt;
}

}  // namespace corvella::proctable
