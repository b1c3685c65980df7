/*
 * Turns pane parameters and a snapshot of host facts into a program, arguments, folder and
 * environment, without starting anything. current_pane_host takes the snapshot from the running
 * process, and build_pane_command works from its arguments alone, except that the search for sudo
 * looks at the file system. An admin pane reaches its shell through sudo and env, while a plain
 * pane names the shell directly. In both cases a PowerShell gets an encoded start-up script that
 * installs the prompt hook.
 */
#include "panes/local_command.hpp"

#include "common/agent_socket_name.hpp"
#include "common/base64.hpp"
#include "common/unicode.hpp"
#include "platform/daemon_exe.hpp"
#include "platform/home.hpp"
#include "platform/login_shell.hpp"
#include "platform/program_path.hpp"
#include "platform/runtime_dir.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

extern char** environ;

namespace corvella::panes {

namespace {

// The existing prompt function is saved before it is replaced, so the user's own prompt is still
// drawn after the report. A % in the path is escaped because the report is a URL: a folder named
// 50% goes out as 50%25.
constexpr std::string_view kPromptHook =
    "$global:__CorvellaPrompt = $function:prompt\n"
    "function global:prompt {\n"
    "  if ($PWD.Provider.Name -eq 'FileSystem') {\n"
    "    $e = [char]27\n"
    "    $p = ($PWD.ProviderPath -replace '\\\\','/') -replace '%','%25'\n"
    "    Write-Host -NoNewline ($e + ']7;file:///' + $p + $e + '\\')\n"
    "  }\n"
    "  if ($global:__CorvellaPrompt) { & $global:__CorvellaPrompt } else { 'PS ' + $PWD.Path + '> ' }\n"
    "}";

std::string_view env_name(std::string_view entry) { return entry.substr(0, entry.find('=')); }

// The first match wins. An entry without '=' is no longer than the name and is passed over, while
// "PATH=" gives an empty value, not nothing.
std::optional<std::string_view> env_get(const std::vector<std::string>& env, std::string_view name) {
  for (const auto& e : env)
    if (env_name(e) == name && e.size() > name.size()) return std::string_view(e).substr(name.size() + 1);
  return std::nullopt;
}

// Names are case-sensitive here; a later value replaces an earlier one in place.
void env_set(std::vector<std::string>& env, std::string_view name, std::string_view value) {
  std::string entry = std::string(name) + "=" + std::string(value);
  for (auto& e : env)
    if (env_name(e) == name) {
      e = std::move(entry);
      return;
    }
  env.push_back(std::move(entry));
}

std::string_view trim_blanks(std::string_view s) {
  return common::trim_white_space(s);
}

// Inside a single-quoted PowerShell string two quotes stand for one, so it's becomes it''s and
// cannot end the string early.
std::string doubled_quotes(std::string_view s) {
  std::string out;
  for (char c : s) {
    out.push_back(c);
    if (c == '\'') out.push_back('\'');
  }
  return out;
}

}  // namespace

bool find_on_path(std::string_view name, std::string_view path_value) {
  // For "/a::/b" this tries /a/name, then the bare name, then /b/name. The last piece has no colon
  // after it, which ends the loop.
  for (std::size_t pos = 0;;) {
    const auto colon = path_value.find(':', pos);
    const auto dir = path_value.substr(pos, colon == std::string_view::npos ? std::string_view::npos : colon - pos);
    const std::string candidate = dir.empty() ? std::string(name) : std::string(dir) + "/" + std::string(name);
    struct stat st{};
    if (::stat(candidate.c_str(), &st) == 0) return true;
    if (colon == std::string_view::npos) return false;
    pos = colon + 1;
  }
}

std::string elevation_error() {
  return "cannot open an administrator pane: no elevation helper found. Install sudo (`apt install sudo`) "
         "and add your user to the sudo group (`usermod -aG sudo $USER`), then log in again.";
}

std::string_view prompt_hook_script() { return kPromptHook; }

std::string admin_prompt_script(std::string_view session_id) {
  // The tools folder is not put on root's PATH: a folder the user can
  // write to must not decide what runs as root.
  std::string s = "$env:CORVELLA_SESSION = '" + doubled_quotes(session_id) + "'\n";
  // All output is dropped and errors are caught, so when corvella cannot be found the script still
  // goes on to install the prompt hook.
  s += "try { & corvella _adopt $PID *> $null } catch { }\n";
  s += kPromptHook;
  return s;
}

std::string encode_powershell_script(std::string_view script) {
  std::string utf16;
  // Low byte first, which makes the result little-endian.
  auto unit = [&utf16](std::uint32_t u) {
    utf16.push_back(static_cast<char>(u & 0xFF));
    utf16.push_back(static_cast<char>(u >> 8));
  };
  for (std::size_t pos = 0; pos < script.size();) {
    const char32_t c = common::next_code_point(script, pos);
    // Code points past 0xFFFF need a surrogate pair. For U+1F600 the rest is 0xF600, giving 0xD83D
    // and 0xDE00, written as the bytes 3D D8 00 DE.
    if (c >= 0x10000) {
      unit(0xD800 + ((c - 0x10000) >> 10));
      unit(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      unit(c);
    }
  }
  return base64::encode(utf16);
}

// Judges by the file name alone: "/usr/bin/pwsh" and "PowerShell.exe" both match. A path ending in
// '/' leaves an empty name and does not.
bool is_powershell(std::string_view shell) {
  std::string_view name = shell.substr(shell.rfind('/') == std::string_view::npos ? 0 : shell.rfind('/') + 1);
  if (name.empty() || name == "." || name == "..") return false;
  const auto dot = name.rfind('.');
  // A leading dot is part of the name, not the start of an extension, so ".pwsh" stays whole and
  // does not match.
  if (dot != std::string_view::npos && dot > 0) name = name.substr(0, dot);
  std::string stem(name);
  std::transform(stem.begin(), stem.end(), stem.begin(),
                 [](unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : static_cast<char>(c); });
  return stem == "powershell" || stem == "pwsh";
}

std::expected<PaneCommand, std::string> build_pane_command(const LocalParams& params, std::string_view session_id,
                                                           const PaneHost& host) {
  PaneCommand cmd;
  const std::string shell = params.shell ? *params.shell : host.default_shell;
  // A view into host.base_env, so it stays valid when PATH is replaced in cmd.env, which is a
  // separate copy.
  const std::string_view base_path = env_get(host.base_env, "PATH").value_or("");

  std::vector<std::string> shell_args;
  if (is_powershell(shell)) {
    shell_args = {"-NoExit", "-EncodedCommand",
                  encode_powershell_script(params.admin ? admin_prompt_script(session_id)
                                                        : std::string(prompt_hook_script()))};
  }

  if (params.admin) {
    // Looked for before anything is built, so a missing sudo is answered with advice on installing
    // it.
    if (!find_on_path("sudo", base_path)) return std::unexpected(elevation_error());
    // sudo resets the environment; the pane's identity and the caller's own
    // variables reach the elevated shell through env(1).
    cmd.program = "sudo";
    cmd.args = {"--", "env", "TERM=" + std::string(kTerm), "COLORTERM=" + std::string(kColorTerm),
                std::string(kSessionVar) + "=" + std::string(session_id)};
    if (host.agent_socket) cmd.args.push_back(std::string(kSocketVar) + "=" + *host.agent_socket);
    for (const auto& var : params.env) {
      const auto key = trim_blanks(var.key);
      // env splits at the first '=', so a key "A=B" with value "C" would set A to "B=C"; such keys
      // are left out.
      if (key.empty() || key.find('=') != std::string_view::npos) continue;
      cmd.args.push_back(std::string(key) + "=" + var.value);
    }
    // Must follow the assignments: env takes the first argument without '=' as the command and
    // passes it the rest, here shell_args.
    cmd.args.push_back(shell);
  } else {
    cmd.program = shell;
  }
  cmd.args.insert(cmd.args.end(), shell_args.begin(), shell_args.end());

  if (params.cwd && !params.cwd->empty())
    cmd.cwd = *params.cwd;
  else
    cmd.cwd = host.home;

  cmd.env = host.base_env;
  env_set(cmd.env, "TERM", kTerm);
  env_set(cmd.env, "COLORTERM", kColorTerm);
  env_set(cmd.env, kSessionVar, session_id);
  if (host.agent_socket) env_set(cmd.env, kSocketVar, *host.agent_socket);
  if (host.bin_dir) {
    // With no PATH at all the folder stands alone: a trailing ":" would put
    // the current folder on the PATH.
    env_set(cmd.env, "PATH", base_path.empty() ? *host.bin_dir : *host.bin_dir + ":" + std::string(base_path));
  }
  // Set last, so the caller's values win over those above, PATH and TERM included.
  for (const auto& var : params.env) {
    const auto key = trim_blanks(var.key);
    if (key.empty()) continue;
    env_set(cmd.env, key, var.value);
  }
  return cmd;
}

PaneHost current_pane_host() {
  PaneHost host;
  // The list ends with a null pointer, and environ itself can be null after clearenv().
  for (char** e = environ; e && *e; ++e) host.base_env.emplace_back(*e);
  if (auto exe = platform::program_path())
    if (auto tools = platform::tools_dir(exe->parent_path())) host.bin_dir = tools->string();
  host.home = platform::home_dir().string();
  host.default_shell = platform::login_shell();
  if (auto socket = platform::socket_path(common::kAgentSocketName)) host.agent_socket = socket->string();
  return host;
}

}  // namespace corvella::panes
