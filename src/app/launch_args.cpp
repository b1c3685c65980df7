#include "app/launch_args.hpp"

#include "common/json.hpp"
#include "common/unicode.hpp"

#include <array>

namespace corvella::app {

namespace {

constexpr std::array<std::string_view, 4> kAgents = {"claude", "codex", "gemini", "opencode"};

// The value of the first argument of the form `flag VALUE` or `flag=VALUE`.
// `found` tells whether such an argument exists at all; a bare flag in last
// place is reported as found without a value.
struct FlagValue {
  bool found = false;
  std::optional<std::string> value;
};

FlagValue first_flag_value(std::span<const std::string> args, std::string_view flag, bool skip_bare_last) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == flag) {
      if (i + 1 < args.size()) return {true, args[i + 1]};
      if (skip_bare_last) continue;
      return {true, std::nullopt};
    }
    if (arg.size() > flag.size() && arg.starts_with(flag) && arg[flag.size()] == '=')
      return {true, arg.substr(flag.size() + 1)};
  }
  return {};
}

}  // namespace

std::string normalize_launch_cwd(std::string_view raw) {
  std::string cwd(common::trim_white_space(raw));
  if (cwd.empty()) return cwd;
  // A closing quote can only survive a launcher's broken quoting: on Linux
  // nothing inside a quoted argument escapes it, so it stands for nothing.
  if (cwd.back() == '"') cwd.pop_back();
  if (cwd.ends_with("/.")) {
    cwd.resize(cwd.size() - 2);
    if (cwd.empty()) cwd = "/";
  }
  return cwd;
}

std::optional<LaunchArgs> parse_launch_args(std::span<const std::string> args) {
  const FlagValue cwd = first_flag_value(args, "--cwd", /*skip_bare_last=*/false);
  if (!cwd.value) return std::nullopt;

  LaunchArgs launch{normalize_launch_cwd(*cwd.value), std::nullopt};
  const FlagValue agent = first_flag_value(args, "--agent", /*skip_bare_last=*/true);
  if (agent.value) {
    for (std::string_view known : kAgents)
      if (*agent.value == known) launch.agent = std::string(known);
  }
  return launch;
}

boost::json::value to_json(const LaunchArgs& launch) {
  boost::json::object out;
  // A folder need not be UTF-8: the page shows the text and opens the
  // folder of the exact bytes beside it.
  json::put_text(out, "cwd", launch.cwd);
  out["agent"] = launch.agent ? boost::json::value(*launch.agent) : boost::json::value(nullptr);
  return out;
}

}  // namespace corvella::app
