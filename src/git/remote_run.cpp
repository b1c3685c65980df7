/*
 * Wraps a git call or a user's shell line in a POSIX script for a server, and turns the one text
 * that comes back into exit code, output and errors. The two script builders supply a body and a
 * tail; remote_capture_script adds the temporary files, the markers and the outer quoting, and
 * parse_capture_output takes that layout apart again. run_remote_script joins a finished command
 * to a deadline and that parser, while run_server_script returns the bare text for callers with a
 * format of their own.
 */
#include "git/remote_run.hpp"

#include "common/shell_quote.hpp"
#include "common/unicode.hpp"
#include "git/local_run.hpp"

#include <charconv>

namespace corvella::git {

namespace asio = boost::asio;

namespace {

// The script's printf lines spell both markers out by hand, so a change here needs the same change
// there.
constexpr std::string_view kExitMarker = "__KX_EXIT=";
constexpr std::string_view kErrMarker = "\n__KX_ERR\n";

}  // namespace

std::optional<std::int32_t> parse_i32(std::string_view s) {
  const bool plus = !s.empty() && s.front() == '+';
  if (plus) s.remove_prefix(1);
  // from_chars takes "-" but no "+", so one plus is dropped by hand above; this test then keeps
  // "+-5" from passing as -5.
  if (s.empty() || s.front() == '+' || (plus && s.front() == '-')) return std::nullopt;
  std::int32_t v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // The whole text must be used up: "12x" gives nothing, and so does 2147483648, which does not
  // fit.
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

std::string env_assignment(std::string_view name, std::string_view value) {
  std::string out(name);
  out.append("=").append(common::posix_quote(value)).append(" ");
  return out;
}

std::string quoted_arg(std::string_view arg) {
  return " " + common::posix_quote(arg);
}

std::string remote_capture_script(std::string_view body, std::string_view tail) {
  std::string script = "f=$(mktemp) && e=$(mktemp) || exit 1\n";
  script.append(body).append("\n");
  script.append("printf '__KX_EXIT=%s\\n' \"$c\"\n");
  script.append(tail).append("\n");
  script.append("printf '\\n__KX_ERR\\n'\n");
  script.append("tail -c 4000 \"$e\"\n");
  script.append("rm -f \"$f\" \"$e\"\n");
  return "sh -c " + common::posix_quote(script);
}

std::string remote_git_script(std::string_view cwd, const std::vector<std::string>& args,
                              const std::vector<std::pair<std::string, std::string>>& env) {
  // A failed cd writes its reason to $e, skips git and leaves its own status in $c; git then
  // appends to $e.
  std::string body = "cd " + common::posix_quote(cwd) + " 2>\"$e\" && ";
  for (const auto& [name, value] : env) body += env_assignment(name, value);
  body += "git -c core.quotepath=off";
  for (const auto& a : args) body += quoted_arg(a);
  body += " >\"$f\" 2>>\"$e\"\nc=$?";
  return remote_capture_script(body, "head -c 56000 \"$f\"");
}

std::string remote_run_script(std::string_view cwd, std::string_view line) {
  // The newline before the closing brace lets the line end in a comment. $e can hold only cd's
  // error, since the group sends both streams to $f.
  std::string body = "cd " + common::posix_quote(cwd) + " 2>\"$e\" && {\n";
  body.append(line).append("\n} >\"$f\" 2>&1 </dev/null\nc=$?");
  return remote_capture_script(body, "tail -c 6000 \"$f\"");
}

FanoutResult parse_capture_output(std::string_view text) {
  FanoutResult r;
  // The first match is the right one, because the script prints the code before any kept output.
  const auto at = text.find(kExitMarker);
  if (at == std::string_view::npos) {
    r.err = std::string(tail_at_char_boundary(text, 4000));
    return r;
  }
  std::string_view rest = text.substr(at + kExitMarker.size());
  std::string_view code_part = rest;
  std::string_view remainder;
  if (const auto nl = rest.find('\n'); nl != std::string_view::npos) {
    code_part = rest.substr(0, nl);
    remainder = rest.substr(nl + 1);
  }
  // Searched from the back, so output that contains the marker text itself stays whole. "abc", the
  // marker and "bad" give out "abc" and err "bad".
  if (const auto err_at = remainder.rfind(kErrMarker); err_at != std::string_view::npos) {
    r.out = std::string(remainder.substr(0, err_at));
    r.err = std::string(remainder.substr(err_at + kErrMarker.size()));
  } else {
    r.out = std::string(remainder);
  }
  r.code = parse_i32(common::trim_white_space(code_part));
  return r;
}

asio::awaitable<std::expected<std::string, std::string>> run_server_script(const ssh::ServerReach& reach,
                                                                           std::string server_id,
                                                                           std::string command,
                                                                           ssh::Deadline deadline) {
  co_return co_await ssh::server_exec(reach, std::move(server_id), std::move(command),
                                      {.close_input = true, .deadline = deadline});
}

asio::awaitable<std::expected<FanoutResult, std::string>> run_remote_script(const ssh::ServerReach& reach,
                                                                            std::string server_id,
                                                                            std::string command,
                                                                            std::chrono::milliseconds limit) {
  const auto deadline = ssh::Clock::now() + limit;
  auto text = co_await run_server_script(reach, std::move(server_id), std::move(command), deadline);
  if (!text) {
    // Whatever stopped the call once the limit had passed (the exec's own
    // "timed out", or a dial cut short by it) is the limit's doing.
    if (ssh::Clock::now() >= deadline) co_return FanoutResult{.timed_out = true};
    co_return std::unexpected(text.error());
  }
  co_return parse_capture_output(*text);
}

}  // namespace corvella::git
