/*
 * Finds a command-line tool, runs it to completion and hands back its exit code and the end of
 * each output stream. A run builds the search PATH, resolves the program against it and some fixed
 * folders, then starts it with that same PATH plus the tool's own folder. A tool that is absent, a
 * bad working folder and a non-zero exit all come back as a ToolResult; the error string is kept
 * for a run that could not be carried out or ran out of time.
 */
#include "git/tool_run.hpp"

#include "common/unicode.hpp"
#include "platform/captured_run.hpp"
#include "platform/daemon_exe.hpp"
#include "platform/home.hpp"
#include "platform/program_path.hpp"

#include <fmt/format.h>
#include <boost/json/object.hpp>

#include <algorithm>
#include <cstring>

namespace corvella::git {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kKeep = 524288;

}  // namespace

boost::json::value tool_result_json(const ToolResult& r) {
  boost::json::object o;
  o["code"] = r.code;
  o["stdout"] = r.stdout_text;
  o["stderr"] = r.stderr_text;
  o["missing"] = r.missing;
  return o;
}

std::string new_pane_path() {
  const char* env = std::getenv("PATH");
  std::string path = env ? env : "";
  // With an empty PATH the tools folder stands alone, because a trailing ":" would add an empty
  // entry, which POSIX lookup reads as the current folder.
  if (auto exe = platform::program_path())
    if (auto tools = platform::tools_dir(exe->parent_path()))
      path = path.empty() ? tools->string() : tools->string() + ":" + path;
  return path;
}

std::optional<fs::path> find_gh_dirs(std::string_view program, std::string_view path, const fs::path& home) {
  std::vector<fs::path> candidates;
  while (true) {
    const auto colon = path.find(':');
    // On the last entry `colon` is npos, so substr takes all that is left.
    std::string_view entry = common::trim_white_space(path.substr(0, colon));
    while (!entry.empty() && entry.front() == '"') entry.remove_prefix(1);
    while (!entry.empty() && entry.back() == '"') entry.remove_suffix(1);
    if (!entry.empty()) candidates.push_back(fs::path(entry) / program);
    if (colon == std::string_view::npos) break;
    path.remove_prefix(colon + 1);
  }
  if (!home.empty()) candidates.push_back(home / ".local" / "bin" / program);
  for (const char* dir : {"/usr/local/bin", "/home/linuxbrew/.linuxbrew/bin", "/snap/bin"})
    candidates.push_back(fs::path(dir) / program);
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    // Looks only at earlier candidates, so a folder listed twice is tested once, at its first
    // place.
    if (std::find(candidates.begin(), candidates.begin() + static_cast<std::ptrdiff_t>(i), candidates[i]) !=
        candidates.begin() + static_cast<std::ptrdiff_t>(i))
      continue;
    // With the error_code overload, a folder that can't be read counts as no match instead of
    // throwing.
    std::error_code ec;
    if (fs::is_regular_file(candidates[i], ec)) return candidates[i];
  }
  return std::nullopt;
}

std::string keep_output_tail(std::string_view bytes) {
  // Cuts before decoding, so the limit counts raw bytes: 524290 bytes lose their first 2. The cut
  // may split a UTF-8 character, hence the lossy decode.
  if (bytes.size() > kKeep) bytes.remove_prefix(bytes.size() - kKeep);
  return common::decode_utf8_lossy(bytes);
}

std::expected<ToolResult, std::string> run_local_tool(const std::string& cwd, const std::string& program,
                                                      const std::vector<std::string>& args,
                                                      std::chrono::milliseconds limit) {
  const std::string path = new_pane_path();
  auto found = find_gh_dirs(program, path, platform::home_dir());
  if (!found) return ToolResult{.code = 127, .missing = true};
  std::error_code ec;
  if (!cwd.empty() && !fs::is_directory(cwd, ec))
    return ToolResult{.code = 97, .stderr_text = "no such folder: " + cwd};
  platform::CaptureRequest r;
  r.program = *found;
  r.args = args;
  if (!cwd.empty()) r.cwd = cwd;
  // Goes last so that earlier PATH entries still win, while programs beside the tool can be found
  // even when it came from a fallback folder.
  if (found->has_parent_path()) r.env.push_back("PATH=" + path + ":" + found->parent_path().string());
  for (const char* e : {"GH_PROMPT_DISABLED=1", "GH_NO_UPDATE_NOTIFIER=1", "NO_COLOR=1", "GH_PAGER=cat",
                        "GIT_TERMINAL_PROMPT=0"})
    r.env.emplace_back(e);
  r.limit = limit;
  r.out_keep = r.err_keep = kKeep;
  r.out_tail = r.err_tail = true;
  auto ran = platform::run_captured(r);
  if (!ran) return std::unexpected(fmt::format("cannot run {}: {}", program, std::strerror(ran.error())));
  if (ran->end == platform::CapturedRun::End::timed_out)
    return std::unexpected(program + " did not finish in time");
  ToolResult t;
  // Follows the shell convention: an end by signal 9 gives 137.
  t.code = ran->end == platform::CapturedRun::End::signalled ? 128 + ran->code : ran->code;
  t.stdout_text = keep_output_tail(ran->out);
  t.stderr_text = keep_output_tail(ran->err);
  return t;
}

}  // namespace corvella::git
