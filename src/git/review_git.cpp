/*
 * Checks a list of git commands against an allow-list and runs it in order, locally as one process
 * per command, on a server as one script over one exec channel. Local runs are filled straight
 * from each child; the server's two streams are cut back into commands at the frames
 * review_remote_script prints, so that script and split_review_stream must agree on the frame's
 * exact bytes. A non-zero exit does not stop the commands after it. One time limit covers the
 * whole call, and passing it fails the call instead of returning the runs already finished.
 */
#include "git/review_git.hpp"

#include "common/shell_quote.hpp"
#include "common/text_pad.hpp"
#include "common/unicode.hpp"
#include "git/remote_run.hpp"
#include "platform/captured_run.hpp"
#include "platform/home.hpp"

#include <fmt/format.h>
#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace corvella::git {

namespace asio = boost::asio;
namespace json = boost::json;
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTooLong = "git did not finish in time";
// The same byte as the octal \036 in the script's printf lines; the two must change together.
constexpr char kFrame = '\x1e';

// Sub-commands that only read, or change the index and work tree in ways
// the review offers (stage, commit, revert one file).
constexpr std::array<std::string_view, 12> kAllowed{
    "log",      "add",      "diff",      "status",     "commit",       "restore",
    "ls-files", "checkout", "rev-parse", "merge-base", "symbolic-ref", "for-each-ref"};

// The fixed words git gets before each command's own.
constexpr std::array<std::string_view, 5> kQuietGit{"--no-pager", "-c", "core.quotepath=off", "-c",
                                                    "color.ui=never"};

const std::optional<std::string>& input_of(const ReviewInputs& inputs, std::size_t i) {
  // Static because a reference is returned: a list shorter than the commands still needs a lasting
  // empty value to point at.
  static const std::optional<std::string> none;
  return i < inputs.size() ? inputs[i] : none;
}

bool is_folder(const fs::path& p) {
  // With an error code, a path that cannot be examined counts as no folder instead of throwing.
  std::error_code ec;
  return !p.empty() && fs::is_directory(p, ec);
}

std::string quoted_words(const std::vector<std::string>& words) {
  std::string out;
  for (const auto& w : words) {
    if (!out.empty()) out += ' ';
    out += common::posix_quote(w);
  }
  return out;
}

}  // namespace

fs::path resolve_review_folder(std::string_view cwd, const fs::path& home) {
  if (cwd == "~" || cwd.starts_with("~/") || cwd.starts_with("~\\")) {
    // The empty path fails is_folder later, so an unknown home ends as "no such folder" and not as
    // a run in some other place.
    if (home.empty()) return {};
    return cwd.size() == 1 ? home : home / std::string(cwd.substr(2));
  }
  return fs::path(std::string(cwd));
}

json::value review_runs_json(const std::vector<ReviewRun>& runs) {
  json::array a;
  a.reserve(runs.size());
  for (const auto& r : runs) {
    json::object o;
    o["code"] = r.code;
    o["out"] = r.out;
    o["err"] = r.err;
    o["cut"] = r.cut;
    a.push_back(std::move(o));
  }
  return a;
}

std::expected<ReviewCommands, std::string> read_review_commands(const json::value& v) {
  const std::string wrong = "expected an array of arrays of strings";
  if (!v.is_array()) return std::unexpected(wrong);
  ReviewCommands out;
  for (const auto& cmd : v.get_array()) {
    if (!cmd.is_array()) return std::unexpected(wrong);
    // Added before its words are read, so an empty inner array keeps its place and is refused
    // later by review_check_command.
    auto& words = out.emplace_back();
    for (const auto& w : cmd.get_array()) {
      if (!w.is_string()) return std::unexpected(wrong);
      words.emplace_back(w.get_string());
    }
  }
  return out;
}

std::expected<ReviewInputs, std::string> read_review_inputs(const json::value& v) {
  ReviewInputs out;
  if (v.is_null()) return out;
  const std::string wrong = "expected an array of strings or nulls";
  if (!v.is_array()) return std::unexpected(wrong);
  for (const auto& e : v.get_array()) {
    // A null still takes a slot; without it, every later input would move to the wrong command.
    if (e.is_null())
      out.emplace_back();
    else if (e.is_string())
      out.emplace_back(std::string(e.get_string()));
    else
      return std::unexpected(wrong);
  }
  return out;
}

std::optional<std::string> review_check_command(const ReviewCommands& cmds) {
  if (cmds.empty()) return "no git command";
  for (const auto& words : cmds) {
    // The sub-command has to be the very first word: an empty list, or one that starts with an
    // option such as "-c", matches no entry and is refused.
    const std::string_view first = words.empty() ? std::string_view() : std::string_view(words.front());
    // git rm --cached drops the path from the index and leaves the file on disk, so rm has a
    // condition of its own and no entry in kAllowed.
    if (first == "rm") {
      if (std::ranges::find(words, std::string("--cached")) == words.end())
        return "git rm without --cached is not allowed";
      continue;
    }
    if (std::ranges::find(kAllowed, first) == kAllowed.end())
      return fmt::format("git {} is not something the review window runs", first);
  }
  return std::nullopt;
}

std::string review_remote_script(std::string_view cwd, const ReviewCommands& cmds, const ReviewInputs& inputs,
                                 std::string_view marker) {
  const std::string quoted_cwd = common::posix_quote(cwd);
  std::string target;
  // A quoted "~" is not expanded by the shell, so $HOME stands in for it: "~/my repo" becomes
  // "$HOME"/'my repo'. An empty cwd means the home folder here, while a local run answers "no such
  // folder".
  if (cwd.empty() || cwd == "~")
    target = "\"$HOME\"";
  else if (cwd.starts_with("~/"))
    target = "\"$HOME\"/" + common::posix_quote(cwd.substr(2));
  else
    target = quoted_cwd;
  std::string git = "git";
  for (auto w : kQuietGit) git.append(" ").append(w);
  std::string s = "export GIT_OPTIONAL_LOCKS=0 GIT_TERMINAL_PROMPT=0\n";
  // Leaves before any frame is printed, so split_review_output finds none and reports this message
  // for the commands.
  s += fmt::format("cd -- {} 2>/dev/null || {{ echo 'no such folder: '{} >&2; exit 97; }}\n", target,
                   quoted_cwd);
  for (std::size_t i = 0; i < cmds.size(); ++i) {
    const auto& input = input_of(inputs, i);
    // printf '%s' passes the input on without reading backslashes or percent signs in it and adds
    // no newline. The pipeline's status is that of its last command, so $? is still git's.
    const std::string prefix = input ? fmt::format("printf '%s' {} | ", common::posix_quote(*input)) : "";
    const std::string_view suffix = input ? "" : " </dev/null";
    s += fmt::format("{}{} {}{}; r=$?\n", prefix, git, quoted_words(cmds[i]), suffix);
    // With marker KX5 and exit code 1, each stream gets the frame byte, "KX5 1" and the frame byte
    // again. Both need it, since they are split separately.
    s += fmt::format("printf '\\036{0} %d\\036' \"$r\"; printf '\\036{0} %d\\036' \"$r\" >&2\n", marker);
  }
  return s;
}

// Returns exactly n pieces. "a", a frame with code 0, "b" and a frame with code 1 give "a"/0 and
// "b"/1; pieces past the end of the text stay empty and not found.
std::vector<StreamPiece> split_review_stream(std::string_view text, std::string_view marker, std::size_t n) {
  std::vector<StreamPiece> pieces(n);
  const std::string head = std::string(1, kFrame) + std::string(marker) + " ";
  std::size_t pos = 0;
  for (std::size_t i = 0; i < n; ++i) {
    // Only a frame without its closing byte puts pos one past the size; substr would throw there.
    // At exactly the size, the next piece is simply empty.
    if (pos > text.size()) break;
    const auto at = text.find(head, pos);
    if (at == std::string_view::npos) {
      // No further frame: the rest belongs to the command that had not finished when the stream
      // ended.
      pieces[i].text = std::string(text.substr(pos));
      break;
    }
    pieces[i].text = std::string(text.substr(pos, at - pos));
    const std::size_t code_at = at + head.size();
    const auto end = text.find(kFrame, code_at);
    const std::string_view code =
        text.substr(code_at, end == std::string_view::npos ? std::string_view::npos : end - code_at);
    if (auto v = parse_i32(common::trim_white_space(code))) {
      pieces[i].found = true;
      pieces[i].code = *v;
    }
    pos = end == std::string_view::npos ? text.size() + 1 : end + 1;
  }
  return pieces;
}

std::vector<ReviewRun> split_review_output(std::string_view out, std::string_view err,
                                           std::string_view marker, std::size_t n, bool cut,
                                           std::size_t err_keep) {
  const std::string out_text = common::decode_utf8_lossy(out);
  const std::string err_text = common::decode_utf8_lossy(err);
  const auto outs = split_review_stream(out_text, marker, n);
  const auto errs = split_review_stream(err_text, marker, n);
  const bool any_err_frame = std::ranges::any_of(errs, [](const StreamPiece& p) { return p.found; });
  // Error text without a single frame belongs to no particular command, as when cd failed. Once
  // one frame is found, the text is already shared out, and repeating it would blame later
  // commands for earlier errors.
  const std::string leftover = any_err_frame ? "" : std::string(common::trim_white_space(err_text));
  std::vector<ReviewRun> runs(n);
  for (std::size_t i = 0; i < n; ++i) {
    auto& r = runs[i];
    r.out = outs[i].text;
    r.err = std::string(common::first_code_points(errs[i].text, err_keep));
    r.code = outs[i].found ? outs[i].code : -1;
    // For a failed cd and two commands, the first run already holds the message as its own piece
    // and the second gets the trimmed copy.
    if (!outs[i].found && common::trim_white_space(r.err).empty())
      r.err = leftover.empty() ? "the server stopped before this command" : leftover;
    // The cap applies to the joined output of all commands, so the flag is set on the last run
    // alone.
    r.cut = cut && i + 1 == n;
  }
  return runs;
}

std::expected<std::vector<ReviewRun>, std::string> review_git_local(std::string_view cwd,
                                                                    const ReviewCommands& cmds,
                                                                    const ReviewInputs& inputs,
                                                                    const ReviewLimits& limits) {
  if (auto refused = review_check_command(cmds)) return std::unexpected(*refused);
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + limits.time;
  std::vector<ReviewRun> runs;
  const fs::path folder = resolve_review_folder(cwd, platform::home_dir());
  // Looked up once: the spawn takes a path, and a missing git then fails to
  // start with the system's own reason.
  const fs::path git = platform::find_on_path("git").value_or("git");
  for (std::size_t i = 0; i < cmds.size(); ++i) {
    // Looked at again before each command, since an earlier one may have changed the work tree.
    // Stopping here leaves fewer runs than commands.
    if (!is_folder(folder)) {
      runs.push_back({.code = -1, .err = fmt::format("no such folder: {}", cwd)});
      break;
    }
    // Each command gets what the earlier ones left: of 90 seconds, 30 remain after a first command
    // of 60. Less than a millisecond rounds down to zero and counts as too late.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left <= std::chrono::milliseconds::zero()) return std::unexpected(std::string(kTooLong));
    platform::CaptureRequest req;
    req.program = git;
    req.args.assign(kQuietGit.begin(), kQuietGit.end());
    req.args.insert(req.args.end(), cmds[i].begin(), cmds[i].end());
    req.cwd = folder;
    req.env = {"GIT_OPTIONAL_LOCKS=0", "GIT_TERMINAL_PROMPT=0"};
    req.input = input_of(inputs, i);
    req.limit = left;
    // One byte past the cap tells that there was more.
    req.out_keep = limits.out_cap + 1;
    req.err_keep = limits.err_keep;
    auto ran = platform::run_captured(req);
    if (!ran) {
      runs.push_back({.code = -1, .err = fmt::format("cannot run git: {}", std::strerror(ran.error()))});
      break;
    }
    if (ran->end == platform::CapturedRun::End::timed_out) return std::unexpected(std::string(kTooLong));
    ReviewRun r;
    // Death by signal 9 gives 137, as a shell would report it and as the server script's $? does.
    r.code = ran->end == platform::CapturedRun::End::signalled ? 128 + ran->code : ran->code;
    r.cut = ran->out.size() > limits.out_cap;
    // Cut before decoding, so the cap counts git's raw bytes and a character split by the cut
    // still goes through the lossy decoder.
    r.out = common::decode_utf8_lossy(std::string_view(ran->out).substr(0, limits.out_cap));
    r.err = common::decode_utf8_lossy(ran->err);
    runs.push_back(std::move(r));
  }
  return runs;
}

asio::awaitable<std::expected<std::vector<ReviewRun>, std::string>> review_git_remote(
    const ssh::ServerReach& reach, std::string server_id, std::string cwd, ReviewCommands cmds,
    ReviewInputs inputs, ReviewLimits limits) {
  if (auto refused = review_check_command(cmds)) co_return std::unexpected(*refused);
  const auto deadline = ssh::Clock::now() + limits.time;
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
  // A new number for each call makes it unlikely that a file's or a log's text contains a whole
  // frame.
  const std::string marker = fmt::format("KX{}", nanos);
  // The words inside are quoted already; this second quoting makes the whole script a single
  // argument of sh -c.
  const std::string command = "sh -c " + common::posix_quote(review_remote_script(cwd, cmds, inputs, marker));
  auto connection = co_await ssh::reach_server(reach, std::move(server_id), deadline);
  if (!connection) {
    if (ssh::Clock::now() >= deadline) co_return std::unexpected(std::string(kTooLong));
    co_return std::unexpected(connection.error());
  }
  // A successful answer can still hold an empty connection, so this is tested apart from the
  // error.
  if (!*connection) co_return std::unexpected(std::string("no connection"));
  ssh::ExecOptions options;
  options.close_input = true;
  options.stop_at_eof = false;
  options.stdout_cap = limits.out_cap;
  // Not err_keep: this stream carries the frames of all commands, and err_keep is applied to each
  // command's piece after the split.
  options.stderr_cap = limits.out_cap;
  options.deadline = deadline;
  auto ran = co_await ssh::exec_command(*connection, command, std::move(options));
  if (!ran) {
    // Whatever stopped the call once the limit had passed is the limit's doing.
    if (ssh::Clock::now() >= deadline) co_return std::unexpected(std::string(kTooLong));
    co_return std::unexpected(ran.error());
  }
  // Exit codes come from the frames alone. Only dropped standard output marks a run as cut.
  co_return split_review_output(ran->out, ran->err, marker, cmds.size(), ran->out_dropped, limits.err_keep);
}

}  // namespace corvella::git
