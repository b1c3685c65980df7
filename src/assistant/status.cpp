/*
 * Works out whether the agent program is installed, which version it is and whether it is signed
 * in, by running it and reading what it prints. assistant_status finds the program, probes its
 * version and then its sign-in, and stops at the first step that shows it cannot be used. Each
 * outcome is an object with the same five keys, so the reader need not test for missing ones.
 */
#include "assistant/status.hpp"

#include "assistant/discovery.hpp"
#include "common/unicode.hpp"
#include "platform/captured_run.hpp"

#include <boost/json/parse.hpp>

namespace corvella::assistant {

namespace bj = boost::json;

namespace {

bj::object record(bool installed, std::string path, std::string version, bool logged_in, std::string reason) {
  return {{"installed", installed},
          {"path", std::move(path)},
          {"version", std::move(version)},
          {"loggedIn", logged_in},
          {"reason", std::move(reason)}};
}

// Returns the first run of characters that are not white space: "1.2.3 (Claude Code)" gives
// "1.2.3", and blank text gives an empty string.
std::string first_word(std::string_view text) {
  std::size_t pos = 0, start = std::string_view::npos;
  while (pos < text.size()) {
    const std::size_t at = pos;
    const char32_t c = common::next_code_point(text, pos);
    if (common::is_white_space(c)) {
      if (start != std::string_view::npos) return std::string(text.substr(start, at - start));
    } else if (start == std::string_view::npos) {
      start = at;
    }
  }
  return start == std::string_view::npos ? "" : std::string(text.substr(start));
}

}  // namespace

std::optional<ProbeAnswer> claude_version_probe(const std::filesystem::path& program,
                                                const std::vector<std::string>& args,
                                                std::chrono::milliseconds limit) {
  platform::CaptureRequest request{.program = program, .args = args, .limit = limit};
  request.out_keep = 1 << 20;
  const auto run = platform::run_captured(request);
  // nullopt means there was no answer at all; a program that ended badly still gives an answer,
  // with ok false and its text.
  if (!run || run->end == platform::CapturedRun::End::timed_out) return std::nullopt;
  ProbeAnswer answer;
  answer.ok = run->end == platform::CapturedRun::End::exited && run->code == 0;
  answer.text = common::decode_utf8_lossy(run->out);
  // With nothing on standard output, the error output is used, so a failure message has something
  // to show.
  if (common::trim_white_space(answer.text).empty()) answer.text = common::decode_utf8_lossy(run->err);
  return answer;
}

std::optional<bool> claude_signed_in(std::string_view text) {
  // Any text before the first brace is skipped, but what follows must be one JSON object and
  // nothing more, or the answer is unknown.
  const auto brace = text.find('{');
  if (brace == std::string_view::npos) return std::nullopt;
  boost::system::error_code ec;
  const bj::value v = bj::parse(common::trim_white_space(text.substr(brace)), ec);
  if (ec || !v.is_object()) return std::nullopt;
  const auto* logged_in = v.get_object().if_contains("loggedIn");
  if (!logged_in || !logged_in->is_bool()) return std::nullopt;
  return logged_in->get_bool();
}

bj::object assistant_status(const std::filesystem::path& home, std::chrono::milliseconds limit) {
  const auto found = find_claude_cli(home);
  if (!found)
    return record(false, "", "", false,
                  "claude not found — install Claude Code (npm install -g @anthropic-ai/claude-code, or the "
                  "native installer)");
  const std::string path = found->string();
  const auto version = claude_version_probe(*found, {"--version"}, limit);
  if (!version) return record(false, path, "", false, "claude --version did not answer");
  if (!version->ok)
    return record(false, path, "", false,
                  "claude --version failed: " + std::string(common::trim_white_space(version->text)));
  // This second run gets the full limit again, so a status check can take about twice `limit`.
  const auto auth = claude_version_probe(*found, {"auth", "status", "--json"}, limit);
  // Only a clear loggedIn of false counts as signed out; a timeout or an unreadable answer counts
  // as signed in. The exit code is not looked at, so the JSON is read even when the command
  // reports failure.
  const bool logged_in = !auth || claude_signed_in(auth->text).value_or(true);
  return record(true, path, first_word(version->text), logged_in,
                logged_in ? "" : "not signed in — run `claude` once in a terminal and sign in");
}

}  // namespace corvella::assistant
