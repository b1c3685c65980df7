#include "git/worktree_git.hpp"

#include "common/unicode.hpp"
#include "git/local_run.hpp"

#include <fmt/format.h>

#include <cstring>

namespace corvella::git {

namespace fs = std::filesystem;

GitOutput read_process_output(const fs::path& folder, const std::vector<std::string>& args,
                              const std::optional<std::string>& input) {
  auto command = run_git(fs::path());
  command.cwd.reset();  // the folder goes to git's -C instead
  command.args.push_back("-C");
  command.args.push_back(folder.string());
  command.args.insert(command.args.end(), args.begin(), args.end());
  command.input = input;
  command.limit = std::nullopt;
  command.err_keep = 0;  // drained only to keep git running
  auto ran = platform::run_captured(command);
  if (!ran) return std::unexpected(fmt::format("cannot run git: {}", std::strerror(ran.error())));
  if (ran->end != platform::CapturedRun::End::exited || ran->code != 0) return std::nullopt;
  return std::move(ran->out);
}

GitOutput git_output_text(const fs::path& folder, const std::vector<std::string>& args) {
  auto out = read_process_output(folder, args);
  if (out && *out) **out = common::decode_utf8_lossy(**out);
  return out;
}

GitOutput git_output_line(const fs::path& folder, const std::vector<std::string>& args) {
  auto out = git_output_text(folder, args);
  if (!out || !*out) return out;
  std::string line(common::trim_white_space(**out));
  if (line.empty()) return std::nullopt;
  return line;
}

std::expected<std::optional<fs::path>, std::string> main_worktree_dir(const fs::path& folder) {
  auto common_dir = git_output_line(folder, {"rev-parse", "--git-common-dir"});
  if (!common_dir) return std::unexpected(common_dir.error());
  if (!*common_dir) return std::nullopt;
  fs::path p(**common_dir);
  if (p.is_relative()) p = folder / p;
  if (!p.has_parent_path() || p.parent_path() == p) return std::nullopt;
  return p.parent_path();
}

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

}  // namespace corvella::git
