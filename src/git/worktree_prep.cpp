#include "common/file_read.hpp"
#include "common/json_locate.hpp"
#include "common/shell_quote.hpp"
#include "common/strict_json.hpp"
#include "common/unicode.hpp"
#include "git/worktree.hpp"
#include "git/worktree_git.hpp"

#include <fmt/format.h>
#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include <sys/stat.h>

namespace corvella::git {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMostEntries = 200;
constexpr std::uint64_t kTooBigKb = 20480;
constexpr std::uint64_t kTooBigBytes = kTooBigKb * 1024;
constexpr std::size_t kSetupBytes = 16384;
constexpr std::string_view kSetupFile = ".corvella/worktree.json: ";

// Lengths as stored, links not followed; the walk stops once past 20 MiB,
// since past it only "too big" matters.
void include_entry_size(const fs::path& path, std::uint64_t& total) {
  if (total > kTooBigBytes) return;
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return;
  if (S_ISDIR(st.st_mode)) {
    std::error_code ec;
    fs::directory_iterator it(path, fs::directory_options::skip_permission_denied, ec);
    if (ec) return;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      include_entry_size(it->path(), total);
      if (total > kTooBigBytes) return;
    }
    return;
  }
  total += static_cast<std::uint64_t>(st.st_size);
}

std::string located(std::string_view text, std::string_view message, std::size_t offset) {
  const auto at = strict::position_in_text(text, offset);
  return fmt::format("{}{} at line {} column {}", kSetupFile, message, at.line, at.column);
}

std::string_view kind_name(const boost::json::value& v) {
  if (v.is_array()) return "sequence";
  if (v.is_string()) return "string";
  if (v.is_bool()) return "boolean";
  if (v.is_null()) return "unit value";
  if (v.is_double()) return "floating point";
  return "integer";
}

}  // namespace

void read_worktree_setup(std::string_view text, WorktreePrepResult& into) {
  if (common::trim_white_space(text).empty()) return;
  auto parsed = strict::parse_json_unique_keys_at(text);
  if (!parsed) {
    into.setup_error = located(text, parsed.error().message, parsed.error().offset);
    return;
  }
  // One object only: an array (or any other value) at the top is refused.
  if (!parsed->is_object()) {
    into.setup_error =
        located(text, fmt::format("invalid type: {}, expected struct RepoFile", kind_name(*parsed)),
                text.size() - common::trim_start_white_space(text).size());
    return;
  }
  const auto* setup = parsed->get_object().if_contains("setup");
  if (!setup || setup->is_null()) return;
  std::vector<std::string> commands;
  bool fits = setup->is_string() || setup->is_array();
  if (setup->is_string()) commands.emplace_back(setup->get_string());
  if (setup->is_array())
    for (const auto& c : setup->get_array()) {
      if (!c.is_string()) {
        fits = false;
        break;
      }
      commands.emplace_back(c.get_string());
    }
  if (!fits) {
    into.setup_error = located(text, "data did not match any variant of untagged enum SetupField",
                               strict::find_json_value(text, "setup").value_or(0));
    return;
  }
  for (const auto& c : commands) {
    auto trimmed = common::trim_white_space(c);
    if (!trimmed.empty()) into.setup.emplace_back(trimmed);
  }
}

std::expected<WorktreePrepResult, std::string> worktree_prep_local(const fs::path& path) {
  WorktreePrepResult r;
  auto top = git_output_line(path, {"rev-parse", "--show-toplevel"});
  if (!top) return std::unexpected(top.error());
  if (!*top) return r;
  r.ok = true;
  r.top = **top;
  const fs::path top_dir(r.top);
  std::error_code ec;
  r.has_include_file = fs::is_regular_file(top_dir / ".worktreeinclude", ec);
  if (r.has_include_file) {
    auto listed = read_process_output(
        top_dir, {"ls-files", "-z", "-o", "-i", "--directory", "--exclude-from=.worktreeinclude"});
    if (!listed) return std::unexpected(listed.error());
    if (*listed && !(*listed)->empty()) {
      auto ignored = read_process_output(top_dir, {"check-ignore", "-z", "--stdin"}, **listed);
      if (!ignored) return std::unexpected(ignored.error());
      if (*ignored) {
        std::string_view rest = **ignored;
        while (!rest.empty() && r.includes.size() <= kMostEntries) {
          const auto nul = rest.find('\0');
          const std::string_view piece = rest.substr(0, nul);
          rest = nul == std::string_view::npos ? std::string_view() : rest.substr(nul + 1);
          if (piece.empty()) continue;
          IncludeEntry e{.path = common::decode_utf8_lossy(piece)};
          std::string_view rel = e.path;
          while (!rel.empty() && rel.back() == '/') rel.remove_suffix(1);
          std::uint64_t total = 0;
          include_entry_size(top_dir / rel, total);
          e.kb = (total + 1023) / 1024;
          e.too_big = e.kb > kTooBigKb;
          r.includes.push_back(std::move(e));
        }
        r.truncated = r.includes.size() > kMostEntries;
        if (r.truncated) r.includes.resize(kMostEntries);
      }
    }
  }
  auto setup = common::read_whole_file(top_dir / ".corvella" / "worktree.json", std::size_t(1) << 30);
  if (setup)
    read_worktree_setup(common::decode_utf8_lossy(std::string_view(*setup).substr(0, kSetupBytes)), r);
  return r;
}

std::string worktree_prep_script(std::string_view path) {
  return "cd " + common::posix_quote(path) +
         " 2>/dev/null || exit 9; top=$(git rev-parse --show-toplevel 2>/dev/null) || exit 9; cd \"$top\" || "
         "exit 9; "
         "echo \"$top\"; echo '--8<--include'; if [ -f .worktreeinclude ]; then echo '+'; git -c "
         "core.quotepath=off "
         "ls-files -o -i --directory --exclude-from=.worktreeinclude 2>/dev/null | while IFS= read -r f; do "
         "git -c "
         "core.quotepath=off check-ignore -q -- \"$f\" 2>/dev/null || continue; printf '%s\\t%s\\n' \"$(du "
         "-sk -- "
         "\"$f\" 2>/dev/null | cut -f1)\" \"$f\"; done | head -n 201; fi; echo '--8<--setup'; if [ -f "
         ".corvella/worktree.json ]; then head -c 16384 .corvella/worktree.json; fi";
}

WorktreePrepResult parse_worktree_prep(std::string_view text) {
  WorktreePrepResult r;
  std::vector<std::string_view> lines;
  std::string_view rest = text;
  while (true) {
    const auto nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  const auto top = common::trim_white_space(lines.front());
  if (top.empty()) return r;
  r.ok = true;
  r.top = std::string(top);
  enum class Section { none, include, setup } section = Section::none;
  std::string setup_text;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    std::string_view line = lines[i];
    const auto trimmed = common::trim_white_space(line);
    if (trimmed.starts_with("--8<--")) {
      section = trimmed == "--8<--setup" ? Section::setup : Section::include;
      continue;
    }
    if (section == Section::include) {
      while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      if (line == "+") {
        r.has_include_file = true;
        continue;
      }
      const auto tab = line.find('\t');
      if (tab == std::string_view::npos || tab + 1 == line.size()) continue;
      IncludeEntry e{.path = std::string(line.substr(tab + 1))};
      e.kb = parse_unsigned<std::uint64_t>(common::trim_white_space(line.substr(0, tab))).value_or(0);
      e.too_big = e.kb > kTooBigKb;
      r.includes.push_back(std::move(e));
    } else if (section == Section::setup) {
      setup_text.append(line).append("\n");
    }
  }
  r.truncated = r.includes.size() > kMostEntries;
  if (r.truncated) r.includes.resize(kMostEntries);
  read_worktree_setup(setup_text, r);
  return r;
}

boost::json::value to_json(const WorktreePrepResult& r) {
  boost::json::object o;
  o["ok"] = r.ok;
  o["top"] = r.top;
  o["hasIncludeFile"] = r.has_include_file;
  boost::json::array includes;
  for (const auto& e : r.includes) {
    boost::json::object i;
    i["path"] = e.path;
    i["kb"] = e.kb;
    i["tooBig"] = e.too_big;
    includes.push_back(std::move(i));
  }
  o["includes"] = std::move(includes);
  o["truncated"] = r.truncated;
  o["setup"] = boost::json::array(r.setup.begin(), r.setup.end());
  o["setupError"] = r.setup_error;
  return o;
}

}  // namespace corvella::git
