#include "common/shell_quote.hpp"
#include "common/unicode.hpp"
#include "git/worktree.hpp"
#include "git/worktree_git.hpp"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include <charconv>

namespace corvella::git {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kKeep = 200;

// Where a folder git printed really is: joined onto the folder it was
// asked in, links resolved.
std::string physical(const fs::path& base, const std::string& printed) {
  fs::path p(printed);
  if (p.is_relative()) p = base / p;
  std::error_code ec;
  auto real = fs::canonical(p, ec);
  return (ec ? p.lexically_normal() : real).string();
}

void append_lines(std::string& text, std::string_view block, std::size_t most) {
  std::size_t n = 0;
  for (auto line : split_lines(block)) {
    if (n++ == most) break;
    text.append(line).append("\n");
  }
}

std::string strip_git_suffix(std::string_view s) {
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  while (!s.empty() && s.back() == '\\') s.remove_suffix(1);
  if (s.ends_with("/.git") || s.ends_with("\\.git")) s.remove_suffix(5);
  return std::string(s);
}

}  // namespace

template <typename T>
std::optional<T> parse_unsigned(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty() || s.front() < '0' || s.front() > '9') return std::nullopt;
  T v{};
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}
template std::optional<std::uint32_t> parse_unsigned<std::uint32_t>(std::string_view);
template std::optional<std::uint64_t> parse_unsigned<std::uint64_t>(std::string_view);

std::expected<std::string, std::string> worktree_probe_text_local(const fs::path& path) {
  auto git_dir = git_output_line(path, {"rev-parse", "--git-dir"});
  if (!git_dir) return std::unexpected(git_dir.error());
  if (!*git_dir) return std::string();
  auto common_dir = git_output_line(path, {"rev-parse", "--git-common-dir"});
  if (!common_dir) return std::unexpected(common_dir.error());
  auto branch = git_output_line(path, {"rev-parse", "--abbrev-ref", "HEAD"});
  if (!branch) return std::unexpected(branch.error());
  auto status = git_output_text(path, {"status", "--porcelain"});
  if (!status) return std::unexpected(status.error());
  const std::string status_text = status->value_or("");
  std::uint32_t untracked = 0, modified = 0;
  for (auto line : split_lines(status_text)) {
    if (line.starts_with("??"))
      ++untracked;
    else if (!line.empty())
      ++modified;
  }
  std::string text = physical(path, **git_dir) + "\n" +
                     (*common_dir ? physical(path, **common_dir) : std::string()) + "\n" +
                     branch->value_or("") + "\n" + std::to_string(untracked) + "\n" +
                     std::to_string(modified) + "\n--8<--merged\n";
  auto main = main_worktree_dir(path);
  if (!main) return std::unexpected(main.error());
  if (*main) {
    auto merged = git_output_text(**main, {"branch", "--merged", "HEAD", "--format=%(refname:short)"});
    if (!merged) return std::unexpected(merged.error());
    text += merged->value_or("");
  }
  text += "\n--8<--status\n";
  append_lines(text, status_text, kKeep + 1);
  text += "--8<--diff\n";
  if (*main) {
    auto base = git_output_line(**main, {"rev-parse", "HEAD"});
    if (!base) return std::unexpected(base.error());
    if (*base) {
      auto diff = git_output_text(path, {"diff", "--stat=80", **base + "...HEAD"});
      if (!diff) return std::unexpected(diff.error());
      if (*diff) append_lines(text, **diff, kKeep + 1);
    }
  }
  return text;
}

std::string worktree_probe_script(std::string_view path) {
  return "cd " + common::posix_quote(path) +
         " 2>/dev/null || exit 9; g=$(git rev-parse --git-dir 2>/dev/null) || exit 9; (cd \"$g\" && pwd -P); "
         "(cd \"$(git rev-parse --git-common-dir)\" && pwd -P); git rev-parse --abbrev-ref HEAD; "
         "git status --porcelain | grep -c '^?\?'; git status --porcelain | grep -vc '^?\?'; echo "
         "'--8<--merged'; "
         "git -C \"$(git rev-parse --git-common-dir)/..\" branch --merged HEAD --format='%(refname:short)'; "
         "echo '--8<--status'; git -c core.quotepath=off status --porcelain | head -n 201; echo "
         "'--8<--diff'; "
         "base=$(git -C \"$(git rev-parse --git-common-dir)/..\" rev-parse HEAD 2>/dev/null); if [ -n "
         "\"$base\" ]; "
         "then git -c core.quotepath=off diff --stat=80 \"$base\"...HEAD 2>/dev/null | head -n 201; fi";
}

WorktreeProbeResult parse_worktree_probe(std::string_view text) {
  WorktreeProbeResult r;
  const auto lines = split_lines(text);
  if (lines.size() < 2) return r;
  const auto line1 = common::trim_white_space(lines[0]);
  const auto line2 = common::trim_white_space(lines[1]);
  if (line1 == line2) return r;
  r.branch = lines.size() > 2 ? std::string(common::trim_white_space(lines[2])) : std::string();
  if (lines.size() > 3)
    r.untracked = parse_unsigned<std::uint32_t>(common::trim_white_space(lines[3])).value_or(0);
  if (lines.size() > 4)
    r.modified = parse_unsigned<std::uint32_t>(common::trim_white_space(lines[4])).value_or(0);
  enum class Section { merged, status, diff } section = Section::merged;
  std::vector<std::string_view> merged_names;
  for (std::size_t i = 5; i < lines.size(); ++i) {
    const auto kept = common::trim_end_white_space(lines[i]);
    const auto trimmed = common::trim_white_space(kept);
    if (trimmed.starts_with("--8<--")) {
      section = trimmed == "--8<--diff"     ? Section::diff
                : trimmed == "--8<--status" ? Section::status
                                            : Section::merged;
      continue;
    }
    if (trimmed.empty()) continue;
    if (section == Section::status)
      r.status.emplace_back(kept);
    else if (section == Section::diff)
      r.diff.emplace_back(kept);
    else
      merged_names.push_back(trimmed);
  }
  r.truncated = r.status.size() > kKeep || r.diff.size() > kKeep;
  if (r.status.size() > kKeep) r.status.resize(kKeep);
  if (r.diff.size() > kKeep) r.diff.resize(kKeep);
  r.repo = strip_git_suffix(line2);
  for (auto name : merged_names)
    if (name == r.branch) r.merged = true;
  r.is_worktree = true;
  return r;
}

boost::json::value to_json(const WorktreeProbeResult& r) {
  boost::json::object o;
  o["isWorktree"] = r.is_worktree;
  o["repo"] = r.repo;
  o["branch"] = r.branch;
  o["modified"] = r.modified;
  o["untracked"] = r.untracked;
  o["merged"] = r.merged;
  o["status"] = boost::json::array(r.status.begin(), r.status.end());
  o["diff"] = boost::json::array(r.diff.begin(), r.diff.end());
  o["truncated"] = r.truncated;
  return o;
}

}  // namespace corvella::git
