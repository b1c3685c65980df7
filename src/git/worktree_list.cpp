#include "common/shell_quote.hpp"
#include "common/unicode.hpp"
#include "git/worktree.hpp"
#include "git/worktree_git.hpp"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

namespace corvella::git {

namespace fs = std::filesystem;

std::expected<std::string, std::string> worktree_list_text_local(const fs::path& path) {
  auto main = main_worktree_dir(path);
  if (!main) return std::unexpected(main.error());
  if (!*main) return std::string();
  auto top = git_output_line(**main, {"rev-parse", "--show-toplevel"});
  if (!top) return std::unexpected(top.error());
  if (!*top) return std::string();
  auto branch = git_output_line(**main, {"rev-parse", "--abbrev-ref", "HEAD"});
  if (!branch) return std::unexpected(branch.error());
  auto merged = git_output_text(**main, {"branch", "--merged", "HEAD", "--format=%(refname:short)"});
  if (!merged) return std::unexpected(merged.error());
  auto list = git_output_text(**main, {"worktree", "list", "--porcelain"});
  if (!list) return std::unexpected(list.error());
  const std::string list_text = list->value_or("");
  std::string text = **top + "\n" + branch->value_or("") + "\n--8<--merged\n" + merged->value_or("") +
                     "\n--8<--list\n" + list_text + "\n--8<--dirty\n";
  for (auto line : split_lines(list_text)) {
    if (!line.starts_with("worktree ")) continue;
    const std::string folder(line.substr(9));
    std::string count = "-";
    std::error_code ec;
    if (fs::is_directory(folder, ec)) {
      auto status = git_output_text(folder, {"status", "--porcelain"});
      if (!status) return std::unexpected(status.error());
      if (*status) {
        std::size_t n = 0;
        for (auto l : split_lines(**status))
          if (!l.empty()) ++n;
        count = std::to_string(n);
      }
    }
    text += count + "\t" + folder + "\n";
  }
  return text;
}

std::string worktree_list_script(std::string_view path) {
  return "cd " + common::posix_quote(path) +
         " 2>/dev/null || exit 9; cd \"$(git rev-parse --git-common-dir 2>/dev/null)/..\" 2>/dev/null || "
         "exit 9; "
         "git rev-parse --show-toplevel 2>/dev/null || exit 9; git rev-parse --abbrev-ref HEAD; echo "
         "'--8<--merged'; "
         "git branch --merged HEAD --format='%(refname:short)'; echo '--8<--list'; git worktree list "
         "--porcelain; "
         "echo '--8<--dirty'; git worktree list --porcelain | sed -n 's/^worktree //p' | while IFS= read -r "
         "w; do "
         "n=$(git -C \"$w\" status --porcelain 2>/dev/null | wc -l) && [ -d \"$w\" ] || n=-; printf "
         "'%s\\t%s\\n' "
         "\"$n\" \"$w\"; done";
}

WorktreeListResult parse_worktree_list(std::string_view text) {
  WorktreeListResult r;
  std::vector<std::string_view> lines;
  for (auto line : split_lines(text)) {
    while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
  }
  if (lines.empty() || common::trim_white_space(lines[0]).empty()) return r;
  r.repo = std::string(common::trim_white_space(lines[0]));
  if (lines.size() > 1) r.base = std::string(common::trim_white_space(lines[1]));
  struct Raw {
    std::string path, branch, head;
    bool locked = false, prunable = false;
  };
  std::vector<Raw> raw;
  std::vector<std::string_view> merged;
  std::vector<std::pair<std::optional<std::uint32_t>, std::string_view>> dirty;
  enum class Section { none, merged, list, dirty } section = Section::none;
  for (std::size_t i = 2; i < lines.size(); ++i) {
    const auto line = lines[i];
    const auto trimmed = common::trim_white_space(line);
    if (trimmed.starts_with("--8<--")) {
      section = trimmed == "--8<--list"     ? Section::list
                : trimmed == "--8<--merged" ? Section::merged
                                            : Section::dirty;
      continue;
    }
    switch (section) {
      case Section::none:
        break;
      case Section::merged:
        if (!trimmed.empty()) merged.push_back(trimmed);
        break;
      case Section::list:
        if (line.starts_with("worktree ")) {
          raw.push_back({.path = std::string(line.substr(9))});
        } else if (!raw.empty() && line.size() >= 5) {
          auto& e = raw.back();
          if (line.starts_with("HEAD "))
            e.head = std::string(common::trim_white_space(line.substr(5)));
          else if (line.starts_with("branch ")) {
            std::string_view ref = line.substr(7);
            if (ref.size() >= 11 && ref.starts_with("refs/heads/")) ref.remove_prefix(11);
            e.branch = std::string(ref);
          } else if (line == "locked" || line.starts_with("locked "))
            e.locked = true;
          else if (line == "prunable" || line.starts_with("prunable "))
            e.prunable = true;
        }
        break;
      case Section::dirty:
        if (const auto tab = line.find('\t'); tab != std::string_view::npos)
          dirty.emplace_back(parse_unsigned<std::uint32_t>(common::trim_white_space(line.substr(0, tab))),
                             line.substr(tab + 1));
        break;
    }
  }
  r.ok = true;
  if (raw.empty()) return r;
  const std::string& reference = raw.front().head;
  for (std::size_t i = 1; i < raw.size(); ++i) {
    const auto& e = raw[i];
    WorktreeListEntry out{.path = e.path, .branch = e.branch, .locked = e.locked};
    out.missing = true;
    for (const auto& [count, folder] : dirty) {
      if (folder != e.path) continue;
      if (count) {
        out.dirty = *count;
        out.missing = e.prunable;
      }
      break;
    }
    if (!e.branch.empty() && e.branch != r.base)
      for (auto name : merged)
        if (name == e.branch) out.merged = true;
    out.fresh = !reference.empty() && reference == e.head;
    r.worktrees.push_back(std::move(out));
  }
  return r;
}

boost::json::value to_json(const WorktreeListResult& r) {
  boost::json::object o;
  o["ok"] = r.ok;
  o["repo"] = r.repo;
  o["base"] = r.base;
  boost::json::array list;
  for (const auto& e : r.worktrees) {
    boost::json::object w;
    w["path"] = e.path;
    w["branch"] = e.branch;
    w["merged"] = e.merged;
    w["dirty"] = e.dirty;
    w["missing"] = e.missing;
    w["locked"] = e.locked;
    w["fresh"] = e.fresh;
    list.push_back(std::move(w));
  }
  o["worktrees"] = std::move(list);
  return o;
}

}  // namespace corvella::git
