#include "common/unicode.hpp"
#include "git/local_run.hpp"
#include "git/worktree.hpp"

#include <fmt/format.h>
#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include <sys/stat.h>

#include <cstring>

namespace corvella::git {

namespace fs = std::filesystem;

namespace {

// Plain names only: no root, no "..", no leading "." (both separators
// count, as entries may come from any system).
bool inside_repository(std::string_view entry) {
  if (entry.empty() || entry.front() == '/' || entry.front() == '\\') return false;
  if (entry.size() >= 2 && entry[1] == ':') return false;  // a drive letter
  bool first = true;
  while (!entry.empty()) {
    const auto sep = entry.find_first_of("/\\");
    const auto part = entry.substr(0, sep);
    if (part == "..") return false;
    if (part == "." && first) return false;
    if (!part.empty()) first = false;
    if (sep == std::string_view::npos) break;
    entry.remove_prefix(sep + 1);
  }
  return true;
}

std::expected<std::uint32_t, std::string> copy_include_entry(const fs::path& from, const fs::path& to) {
  struct stat st {};
  if (::lstat(from.c_str(), &st) != 0) return std::unexpected(std::string(std::strerror(errno)));
  if (S_ISLNK(st.st_mode)) return std::unexpected(std::string("is a link, not copied"));
  std::error_code ec;
  if (S_ISDIR(st.st_mode)) {
    fs::create_directories(to, ec);
    if (ec) return std::unexpected(ec.message());
    fs::directory_iterator it(from, fs::directory_options::skip_permission_denied, ec);
    if (ec) return std::unexpected(ec.message());
    std::uint32_t count = 0;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      auto n = copy_include_entry(it->path(), to / it->path().filename());
      if (!n) return n;
      count += *n;
    }
    return count;
  }
  fs::create_directories(to.parent_path(), ec);
  if (ec) return std::unexpected(ec.message());
  fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
  if (ec) return std::unexpected(ec.message());
  return 1;
}

}  // namespace

std::expected<WorktreeCreateResult, std::string> worktree_create_local(const fs::path& repo,
                                                                       const std::string& branch,
                                                                       const fs::path& wt,
                                                                       const fs::path& top,
                                                                       const std::vector<std::string>& copy) {
  std::error_code ec;
  if (wt.has_parent_path()) {
    fs::create_directories(wt.parent_path(), ec);
    if (ec) return std::unexpected(fmt::format("{}: {}", wt.parent_path().string(), ec.message()));
  }
  auto command = run_git(fs::path());
  command.cwd.reset();
  command.args = {"-C", repo.string(), "worktree", "add", "-b", branch, wt.string()};
  command.limit = std::nullopt;
  auto ran = platform::run_captured(command);
  if (!ran) return std::unexpected(fmt::format("cannot run git: {}", std::strerror(ran.error())));
  if (ran->end != platform::CapturedRun::End::exited || ran->code != 0) {
    std::string err(common::trim_white_space(common::decode_utf8_lossy(ran->err)));
    return std::unexpected(err.empty() ? std::string("git worktree add failed") : err);
  }
  WorktreeCreateResult r;
  for (const auto& entry : copy) {
    std::string_view shortened = entry;
    while (!shortened.empty() && shortened.back() == '/') shortened.remove_suffix(1);
    if (!inside_repository(shortened)) {
      r.failed.push_back(entry + ": not inside the repository");
      continue;
    }
    auto n = copy_include_entry(top / shortened, wt / shortened);
    if (n)
      r.copied += *n;
    else
      r.failed.push_back(entry + ": " + n.error());
  }
  return r;
}

boost::json::value to_json(const WorktreeCreateResult& r) {
  boost::json::object o;
  o["copied"] = r.copied;
  o["failed"] = boost::json::array(r.failed.begin(), r.failed.end());
  return o;
}

}  // namespace corvella::git
