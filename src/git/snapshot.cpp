#include "git/snapshot.hpp"

#include "common/file_read.hpp"
#include "common/private_folder.hpp"
#include "common/shell_quote.hpp"
#include "common/unicode.hpp"
#include "common/write_all.hpp"
#include "git/local_run.hpp"
#include "git/remote_run.hpp"

#include <fmt/format.h>
#include <boost/json/object.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <system_error>

namespace corvella::git {

namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace {

// One git step of a local snapshot: its trimmed output, or its error.
std::expected<std::string, std::string> run_git_step(const fs::path& top, std::vector<std::string> args,
                                                     const fs::path* index) {
  auto command = run_git(top);
  const std::string first = args.empty() ? std::string() : args.front();
  command.args.insert(command.args.end(), std::make_move_iterator(args.begin()),
                      std::make_move_iterator(args.end()));
  if (index) command.env.push_back("GIT_INDEX_FILE=" + index->string());
  command.limit = std::nullopt;
  auto ran = platform::run_captured(command);
  if (!ran) return std::unexpected(fmt::format("cannot run git: {}", std::strerror(ran.error())));
  if (ran->end != platform::CapturedRun::End::exited || ran->code != 0) {
    std::string err(common::trim_white_space(common::decode_utf8_lossy(ran->err)));
    if (err.empty()) err = fmt::format("git {} failed", first);
    return std::unexpected(err);
  }
  return std::string(common::trim_white_space(common::decode_utf8_lossy(ran->out)));
}

// The copy keeps the index's own modification time: git trusts the cached
// file times of entries older than the index, and re-reads the "racily
// clean" ones changed in the index's own tick. A copy stamped "now" would
// make a same-size edit from that tick look unchanged, and the snapshot
// would miss it.
std::expected<void, int> copy_index(const fs::path& from, const fs::path& to) {
  struct stat st {};
  if (::stat(from.c_str(), &st) != 0) return std::unexpected(errno);
  auto bytes = common::read_whole_file(from, std::size_t(1) << 32);
  if (!bytes) return std::unexpected(bytes.error());
  const int fd = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(errno);
  auto wrote = common::write_all(fd, *bytes);
  const timespec times[2] = {st.st_atim, st.st_mtim};
  const int stamped = wrote ? ::futimens(fd, times) : 0;
  const int stamp_error = errno;
  ::close(fd);
  if (!wrote) return std::unexpected(wrote.error());
  if (stamped != 0) return std::unexpected(stamp_error);
  return {};
}

}  // namespace

boost::json::value snapshot_result_json(const SnapshotResult& r) {
  boost::json::object o;
  o["ok"] = r.ok;
  o["top"] = r.top;
  o["head"] = r.head;
  o["branch"] = r.branch;
  o["tree"] = r.tree;
  o["error"] = r.error;
  return o;
}

SnapshotResult snapshot_local(const fs::path& cwd, const std::optional<std::string>& restore) {
  SnapshotResult r;
  std::error_code ec;
  if (!fs::is_directory(cwd, ec)) {
    r.error = "no such folder";
    return r;
  }
  auto top = run_git_step(cwd, {"rev-parse", "--show-toplevel"}, nullptr);
  if (!top) {
    r.error = "not a git repository";
    return r;
  }
  r.top = *top;
  const fs::path top_dir(r.top);
  r.head = run_git_step(top_dir, {"rev-parse", "-q", "--verify", "HEAD"}, nullptr).value_or("");
  r.branch = run_git_step(top_dir, {"rev-parse", "--abbrev-ref", "HEAD"}, nullptr).value_or("");
  auto index_path = run_git_step(top_dir, {"rev-parse", "--git-path", "index"}, nullptr);
  if (!index_path) {
    r.error = index_path.error();
    return r;
  }
  fs::path real_index(*index_path);
  if (real_index.is_relative()) real_index = top_dir / real_index;

  // The temporary index lives in a private folder of its own.
  common::PrivateFolder folder("corvella-snap-");
  if (folder.path().empty()) {
    r.error = fmt::format("cannot copy the index: {}", std::strerror(folder.error()));
    return r;
  }
  const fs::path temp_index = folder.path() / "index";
  if (fs::is_regular_file(real_index, ec)) {
    if (auto copied = copy_index(real_index, temp_index); !copied) {
      r.error = fmt::format("cannot copy the index: {}", std::strerror(copied.error()));
      return r;
    }
  }
  if (auto added = run_git_step(top_dir, {"add", "-A"}, &temp_index); !added) {
    r.error = added.error();
    return r;
  }
  auto tree = run_git_step(top_dir, {"write-tree"}, &temp_index);
  if (!tree) {
    r.error = tree.error();
    return r;
  }
  if (restore) {
    auto back = run_git_step(top_dir, {"read-tree", "--reset", "-u", *restore}, &temp_index);
    if (!back) {
      r.error = fmt::format("could not put the files back: {}", back.error());
      return r;
    }
  }
  r.tree = *tree;
  r.ok = true;
  return r;
}

std::string remote_snapshot_script(std::string_view cwd, const std::optional<std::string>& restore) {
  // The temporary index sits in a fresh private folder from mktemp -d;
  // git creates the file there when the repository has no index to copy.
  // cp -p keeps the index's time, as the local copy does.
  std::string s =
      "cd " + common::posix_quote(cwd) +
      " 2>/dev/null || { echo 'error=no such folder'; exit 0; }\n"
      "top=$(git rev-parse --show-toplevel 2>/dev/null) || { echo 'error=not a git repository'; exit 0; }\n"
      "cd \"$top\" || exit 0\n"
      "head=$(git rev-parse -q --verify HEAD 2>/dev/null)\n"
      "branch=$(git rev-parse --abbrev-ref HEAD 2>/dev/null)\n"
      "idx=$(git rev-parse --git-path index 2>/dev/null)\n"
      "d=$(mktemp -d) || { echo 'error=cannot make a temporary folder'; exit 0; }\n"
      "t=\"$d/index\"\n"
      "if [ -f \"$idx\" ]; then cp -p \"$idx\" \"$t\" 2>/dev/null; fi\n"
      "err=\n"
      "GIT_INDEX_FILE=\"$t\" git add -A >/dev/null 2>&1 || err='git add failed'\n"
      "tree=$(GIT_INDEX_FILE=\"$t\" git write-tree 2>/dev/null) || { err='git write-tree failed'; tree=; }\n";
  if (restore)
    s += "if [ -n \"$tree\" ] && [ -z \"$err\" ]; then GIT_INDEX_FILE=\"$t\" git read-tree --reset -u " +
         common::posix_quote(*restore) + " >/dev/null 2>&1 || err='could not put the files back'; fi\n";
  s += "rm -rf \"$d\"\n"
       "printf 'top=%s\\nhead=%s\\nbranch=%s\\ntree=%s\\nerror=%s\\n' \"$top\" \"$head\" \"$branch\" "
       "\"$tree\" \"$err\"\n";
  return "sh -c " + common::posix_quote(s);
}

SnapshotResult parse_snapshot_output(std::string_view text) {
  SnapshotResult r;
  while (!text.empty()) {
    const auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const auto eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view key = line.substr(0, eq);
    std::string value(common::trim_white_space(line.substr(eq + 1)));
    if (key == "top")
      r.top = std::move(value);
    else if (key == "head")
      r.head = std::move(value);
    else if (key == "branch")
      r.branch = std::move(value);
    else if (key == "tree")
      r.tree = std::move(value);
    else if (key == "error")
      r.error = std::move(value);
  }
  r.ok = r.error.empty() && !r.tree.empty() && !r.top.empty();
  return r;
}

asio::awaitable<std::expected<SnapshotResult, std::string>> snapshot_remote(
    const ssh::ServerReach& reach, std::string server_id, std::string cwd, std::optional<std::string> restore,
    std::chrono::milliseconds limit) {
  const auto deadline = ssh::Clock::now() + limit;
  auto text =
      co_await run_server_script(reach, std::move(server_id), remote_snapshot_script(cwd, restore), deadline);
  if (!text) co_return std::unexpected(ssh::server_call_failure(std::move(text.error()), deadline));
  co_return parse_snapshot_output(*text);
}

}  // namespace corvella::git
