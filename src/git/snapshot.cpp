#include "git/snapshot.hpp"

#include "common/file_read.hpp"
#include "common/private_folder.hpp"
#include "common/shell_quote.hpp"
#include "common/unicode.hpp"
#include "common/write_all.hpp"
#include "git/local_run.hpp"
#include "git/remote_run.hpp"

#include <fmt/format.h>
#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <set>
#include <system_error>

namespace corvella::git {

namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace {

// One git step of a local snapshot: its output as git wrote it, or its error.
std::expected<std::string, std::string> run_git_raw(const fs::path& top, std::vector<std::string> args,
                                                    const fs::path* index,
                                                    std::optional<std::string> input = std::nullopt) {
  auto command = run_git(top);
  const std::string first = args.empty() ? std::string() : args.front();
  command.args.insert(command.args.end(), std::make_move_iterator(args.begin()),
                      std::make_move_iterator(args.end()));
  if (index) command.env.push_back("GIT_INDEX_FILE=" + index->string());
  command.input = std::move(input);
  command.limit = std::nullopt;
  auto ran = platform::run_captured(command);
  if (!ran) return std::unexpected(fmt::format("cannot run git: {}", std::strerror(ran.error())));
  if (ran->end != platform::CapturedRun::End::exited || ran->code != 0) {
    std::string err(common::trim_white_space(common::decode_utf8_lossy(ran->err)));
    if (err.empty()) err = fmt::format("git {} failed", first);
    return std::unexpected(err);
  }
  return std::move(ran->out);
}

// The same, trimmed, for steps that answer one line.
std::expected<std::string, std::string> run_git_step(const fs::path& top, std::vector<std::string> args,
                                                     const fs::path* index) {
  auto out = run_git_raw(top, std::move(args), index);
  if (!out) return out;
  return std::string(common::trim_white_space(common::decode_utf8_lossy(*out)));
}

std::vector<std::string> split_nul(std::string_view text) {
  std::vector<std::string> out;
  while (!text.empty()) {
    const auto end = text.find('\0');
    out.emplace_back(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
  }
  return out;
}

// Each path and every folder above it: "a/b/c", "a/b", "a".
std::vector<std::string_view> path_and_parents(std::string_view path) {
  std::vector<std::string_view> out;
  while (!path.empty()) {
    out.push_back(path);
    const auto slash = path.rfind('/');
    path = slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
  }
  return out;
}

// The entries of a tree, recursively, as path -> mode.
std::expected<std::map<std::string, std::string>, std::string> tree_modes(const fs::path& top,
                                                                          const std::string& tree) {
  auto out = run_git_raw(top, {"ls-tree", "-r", "-z", "--full-tree", tree}, nullptr);
  if (!out) return std::unexpected(out.error());
  std::map<std::string, std::string> modes;
  for (const auto& entry : split_nul(*out)) {
    const auto tab = entry.find('\t');
    if (tab == std::string::npos) continue;
    modes[entry.substr(tab + 1)] = entry.substr(0, entry.find(' '));
  }
  return modes;
}

constexpr std::string_view kGitlinkMode = "160000";

std::vector<std::string> gitlinks(const std::map<std::string, std::string>& modes) {
  std::vector<std::string> out;
  for (const auto& [path, mode] : modes)
    if (mode == kGitlinkMode) out.push_back(path);
  return out;
}

// What a put-back of `target` over the work tree whose snapshot is `now`
// would do to paths git does not track: the ignored files it would
// overwrite or remove (a folder git replaces by a file goes with everything
// in it), and the repositories of their own it would write into or replace.
// git's put-back overwrites both without a word.
struct InTheWay {
  std::vector<std::string> ignored;
  std::vector<std::string> repositories;
  std::vector<std::string> nested;  // every repository of its own, on either side
};

std::expected<InTheWay, std::string> in_the_way(const fs::path& top, const fs::path& index,
                                                const std::string& now, const std::string& target,
                                                const std::vector<std::string>& uncommitted) {
  auto changed_out =
      run_git_raw(top, {"diff-tree", "-r", "-z", "--name-only", "--no-renames", now, target}, nullptr);
  if (!changed_out) return std::unexpected(changed_out.error());
  auto ignored_out = run_git_raw(top, {"ls-files", "-z", "-o", "-i", "--exclude-standard"}, &index);
  if (!ignored_out) return std::unexpected(ignored_out.error());
  auto now_modes = tree_modes(top, now);
  if (!now_modes) return std::unexpected(now_modes.error());
  auto target_modes = tree_modes(top, target);
  if (!target_modes) return std::unexpected(target_modes.error());

  const auto changed = split_nul(*changed_out);
  std::set<std::string_view> written(changed.begin(), changed.end());
  std::set<std::string_view> above_written;
  for (const auto& path : changed)
    for (const auto parent : path_and_parents(path)) above_written.insert(parent);
  // A path is in the way when it is written, lies under a written file, or
  // is a file where a written path needs a folder.
  const auto touched = [&](std::string_view path) {
    if (above_written.contains(path)) return true;
    for (const auto parent : path_and_parents(path))
      if (written.contains(parent)) return true;
    return false;
  };

  InTheWay way;
  for (auto& path : split_nul(*ignored_out)) {
    // An ignored repository of its own is listed as its folder, "name/".
    if (path.ends_with('/')) {
      path.pop_back();
      if (touched(path)) way.repositories.push_back(path);
    } else if (touched(path)) {
      way.ignored.push_back(path);
    }
  }
  for (const auto& repository : uncommitted)
    if (touched(repository)) way.repositories.push_back(repository);
  const auto now_links = gitlinks(*now_modes);
  for (const auto& link : now_links) {
    const auto at = target_modes->find(link);
    const bool replaced = at != target_modes->end() && at->second != kGitlinkMode;
    const std::string inside = link + "/";
    const auto after = written.lower_bound(inside);
    const bool written_into = after != written.end() && after->starts_with(inside);
    if (replaced || written_into) way.repositories.push_back(link);
  }
  std::set<std::string> nested(now_links.begin(), now_links.end());
  for (auto& link : gitlinks(*target_modes)) nested.insert(std::move(link));
  nested.insert(uncommitted.begin(), uncommitted.end());
  for (const auto& link : nested) way.nested.push_back(common::decode_utf8_lossy(link));
  return way;
}

// The repositories of their own, not ignored, with no commit yet: git
// lists each as its folder, "name/", and "git add -A" refuses the whole
// folder for one, since only a commit can stand for a repository.
std::expected<std::vector<std::string>, std::string> uncommitted_repositories(const fs::path& top,
                                                                              const fs::path& index) {
  auto out = run_git_raw(top, {"ls-files", "-z", "-o", "--exclude-standard"}, &index);
  if (!out) return std::unexpected(out.error());
  std::vector<std::string> found;
  for (auto& path : split_nul(*out)) {
    if (!path.ends_with('/')) continue;
    path.pop_back();
    if (!run_git_raw(top / path, {"rev-parse", "-q", "--verify", "HEAD"}, nullptr)) found.push_back(path);
  }
  return found;
}

constexpr std::string_view kRepositoriesInTheWay =
    "not rewound: these are repositories of their own, and the rewind would write into them: ";
constexpr std::string_view kIgnoredNotSaved =
    "not rewound: these ignored files would be replaced, and the checkpoint saved just before does not hold "
    "them as they are now: ";
constexpr std::string_view kNotSaved =
    "not rewound: these files would be replaced or removed, and the checkpoint saved just before does not "
    "hold them as they are now: ";
constexpr std::size_t kNamedAtMost = 10;

// Names are bytes to git; the answer is text.
std::string named(const std::vector<std::string>& paths) {
  std::string out;
  for (std::size_t i = 0; i < paths.size() && i < kNamedAtMost; ++i) out += (i ? ", " : "") + paths[i];
  if (paths.size() > kNamedAtMost) out += fmt::format(" and {} more", paths.size() - kNamedAtMost);
  return common::decode_utf8_lossy(out);
}

// Takes the ignored files into the temporary index, so the tree written
// from it holds them.
std::expected<void, std::string> add_ignored(const fs::path& top, const fs::path& index,
                                             const std::vector<std::string>& paths) {
  if (paths.empty()) return {};
  std::string list;
  for (const auto& p : paths) list += p + '\0';
  auto added =
      run_git_raw(top, {"--literal-pathspecs", "add", "-f", "--pathspec-from-file=-", "--pathspec-file-nul"},
                  &index, std::move(list));
  if (!added) return std::unexpected(added.error());
  return {};
}

// The paths whose entries differ between two trees.
std::expected<std::vector<std::string>, std::string> differing(const fs::path& top, const std::string& a,
                                                               const std::string& b) {
  auto out = run_git_raw(top, {"diff-tree", "-r", "-z", "--name-only", "--no-renames", a, b}, nullptr);
  if (!out) return std::unexpected(out.error());
  return split_nul(*out);
}

// What a put-back of `target` over the folder as `now` holds it would
// remove or replace, and that `saved` does not hold as it is now: a file
// written while that save ran, or after it. Only what the save holds may
// go, so that undoing the put-back brings it back.
std::expected<std::vector<std::string>, std::string> not_kept_in(const fs::path& top,
                                                                 const std::string& saved,
                                                                 const std::string& now,
                                                                 const std::string& target) {
  auto touched = differing(top, now, target);
  if (!touched) return touched;
  auto changed = differing(top, saved, now);
  if (!changed) return changed;
  const std::set<std::string_view> since(changed->begin(), changed->end());
  std::vector<std::string> missing;
  for (auto& p : *touched)
    if (since.contains(p)) missing.push_back(std::move(p));
  return missing;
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
  boost::json::array nested;
  for (const auto& n : r.nested) nested.emplace_back(n);
  o["nested"] = std::move(nested);
  boost::json::array skipped;
  for (const auto& n : r.skipped) skipped.emplace_back(n);
  o["skipped"] = std::move(skipped);
  return o;
}

SnapshotResult snapshot_local(const fs::path& cwd, const std::optional<std::string>& restore,
                              const std::optional<std::string>& guard) {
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
  auto uncommitted = uncommitted_repositories(top_dir, temp_index);
  if (!uncommitted) {
    r.error = uncommitted.error();
    return r;
  }
  std::vector<std::string> add_all{"add", "-A", "--", "."};
  for (const auto& repository : *uncommitted) {
    add_all.push_back(":(exclude,literal)" + repository);
    r.skipped.push_back(common::decode_utf8_lossy(repository));
  }
  if (auto added = run_git_step(top_dir, std::move(add_all), &temp_index); !added) {
    r.error = added.error();
    return r;
  }
  auto tree = run_git_step(top_dir, {"write-tree"}, &temp_index);
  if (!tree) {
    r.error = tree.error();
    return r;
  }
  const auto& target = restore ? restore : guard;
  if (!target) {
    // The list only informs; a save that cannot read it back still stands.
    auto modes = tree_modes(top_dir, *tree);
    if (modes)
      for (const auto& link : gitlinks(*modes)) r.nested.push_back(common::decode_utf8_lossy(link));
    r.tree = *tree;
    r.ok = true;
    return r;
  }
  auto way = in_the_way(top_dir, temp_index, *tree, *target, *uncommitted);
  if (!way) {
    r.error = restore ? fmt::format("could not put the files back: {}", way.error()) : way.error();
    return r;
  }
  r.nested = way->nested;
  if (restore && !way->repositories.empty()) {
    r.error = std::string(kRepositoriesInTheWay) + named(way->repositories);
    return r;
  }
  if (auto added = add_ignored(top_dir, temp_index, way->ignored); !added) {
    r.error = added.error();
    return r;
  }
  if (!way->ignored.empty()) tree = run_git_step(top_dir, {"write-tree"}, &temp_index);
  if (!tree) {
    r.error = tree.error();
    return r;
  }
  if (restore && (guard || !way->ignored.empty())) {
    // Without the checkpoint saved just before, nothing shows the ignored
    // files are kept; the tree returned holds the rest.
    auto missing = guard ? not_kept_in(top_dir, *guard, *tree, *restore)
                         : std::expected<std::vector<std::string>, std::string>(way->ignored);
    if (!missing) {
      r.error = fmt::format("could not put the files back: {}", missing.error());
      return r;
    }
    if (!missing->empty()) {
      r.error = std::string(guard ? kNotSaved : kIgnoredNotSaved) + named(*missing);
      return r;
    }
  }
  if (restore) {
    // A merge, not a reset: git looks at each file again as it goes and
    // refuses the whole put-back when one is no longer as it was hashed
    // above, or an untracked one has come in its way since.
    auto back = run_git_step(top_dir, {"read-tree", "-m", "-u", *restore}, &temp_index);
    if (!back) {
      r.error = fmt::format("could not put the files back: {}", back.error());
      return r;
    }
  }
  r.tree = *tree;
  r.ok = true;
  return r;
}

// The remote form of in_the_way and its checks, in awk over git's quoted
// one-name-a-line listings: every listing quotes a name the same way, so the
// quoted forms compare, split at "/" and go back to git as they are.
// Writes "$d/add" (ignored files to save), "$d/repos" (repositories in the
// way) and "$d/nested" (every repository of its own).
constexpr std::string_view kRemoteInTheWay = R"(awk -v d="$d" '
function key(p) { return p ~ /^".*"$/ ? substr(p, 2, length(p) - 2) : p }
function parent(q,  i) { for (i = length(q); i > 0; i--) if (substr(q, i, 1) == "/") return substr(q, 1, i - 1); return "" }
function touched(k,  q) { if (k in A) return 1; for (q = k; q != ""; q = parent(q)) if (q in W) return 1; return 0 }
function entry(l) { return key(substr(l, index(l, "\t") + 1)) }
BEGIN {
  while ((getline l < (d "/changed")) > 0) { k = key(l); W[k] = 1; for (q = k; q != ""; q = parent(q)) A[q] = 1 }
  while ((getline l < (d "/then")) > 0) { k = entry(l); split(l, m, " "); T[k] = m[1]; if (m[1] == "160000") N[k] = 1 }
  while ((getline l < (d "/now")) > 0) { split(l, m, " "); if (m[1] == "160000") { k = entry(l); N[k] = 1; L[k] = 1 } }
  while ((getline l < (d "/ignored")) > 0) {
    k = key(l)
    if (k ~ /\/$/) { k = substr(k, 1, length(k) - 1); if (touched(k)) print k > (d "/repos") }
    else if (touched(k)) print l > (d "/add")
  }
  for (g in L) {
    hit = (g in T) && T[g] != "160000"
    for (w in W) if (index(w, g "/") == 1) hit = 1
    if (hit) print g > (d "/repos")
  }
  for (n in N) print n > (d "/nested")
}')";

// The names of a file, one a line, as the error's list.
constexpr std::string_view kRemoteNamed = R"(names() { sort -u "$1" | awk -v most=)";
constexpr std::string_view kRemoteNamedEnd =
    R"( 'NR <= most { printf "%s%s", (NR > 1 ? ", " : ""), $0 } END { if (NR > most) printf " and %d more", NR - most }'; }
)";

std::string remote_snapshot_script(std::string_view cwd, const std::optional<std::string>& restore,
                                   const std::optional<std::string>& guard) {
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
      // Repositories of their own with no commit yet are passed over, as here.
      "GIT_INDEX_FILE=\"$t\" git -c core.quotePath=false ls-files -o --exclude-standard 2>/dev/null | "
      "sed -n 's:/$::p' > \"$d/untracked\"\n"
      "while IFS= read -r p; do git -C \"$p\" rev-parse -q --verify HEAD >/dev/null 2>&1 || "
      "printf '%s\\n' \"$p\"; done < \"$d/untracked\" > \"$d/uncommitted\"\n"
      "set -- .\n"
      "while IFS= read -r p; do set -- \"$@\" \":(exclude,literal)$p\"; done < \"$d/uncommitted\"\n"
      "GIT_INDEX_FILE=\"$t\" git add -A -- \"$@\" >/dev/null 2>&1 || err='git add failed'\n"
      "tree=$(GIT_INDEX_FILE=\"$t\" git write-tree 2>/dev/null) || { err='git write-tree failed'; tree=; }\n"
      ": > \"$d/add\"; : > \"$d/repos\"; : > \"$d/nested\"\n";
  s += std::string(kRemoteNamed) + std::to_string(kNamedAtMost) + std::string(kRemoteNamedEnd);
  const auto& target = restore ? restore : guard;
  if (target) {
    s += "target=" + common::posix_quote(*target) +
         "\n"
         "if [ -n \"$tree\" ] && [ -z \"$err\" ]; then\n"
         "  git diff-tree -r --name-only --no-renames \"$tree\" \"$target\" > \"$d/changed\" 2>/dev/null &&\n"
         "  GIT_INDEX_FILE=\"$t\" git ls-files -o -i --exclude-standard > \"$d/ignored\" 2>/dev/null &&\n"
         "  sed 's:$:/:' \"$d/uncommitted\" >> \"$d/ignored\" &&\n"
         "  git ls-tree -r --full-tree \"$tree\" > \"$d/now\" 2>/dev/null &&\n"
         "  git ls-tree -r --full-tree \"$target\" > \"$d/then\" 2>/dev/null || err='cannot read the "
         "checkpoint'\n"
         "fi\n"
         "if [ -n \"$tree\" ] && [ -z \"$err\" ]; then\n  " +
         std::string(kRemoteInTheWay) +
         " || err='cannot compare the folder with the checkpoint'\n"
         "fi\n"
         "cat \"$d/uncommitted\" >> \"$d/nested\"\n";
    if (restore)
      s += "if [ -z \"$err\" ] && [ -s \"$d/repos\" ]; then err=\"" + std::string(kRepositoriesInTheWay) +
           "$(names \"$d/repos\")\"; fi\n";
    s += "if [ -z \"$err\" ] && [ -s \"$d/add\" ]; then\n"
         "  GIT_INDEX_FILE=\"$t\" git --literal-pathspecs add -f --pathspec-from-file=\"$d/add\" >/dev/null "
         "2>&1 "
         "|| err='git add failed'\n"
         "  tree=$(GIT_INDEX_FILE=\"$t\" git write-tree 2>/dev/null) || { err='git write-tree failed'; "
         "tree=; }\n"
         "fi\n";
    if (restore) {
      // As not_kept_in: what the put-back touches must be in the save just before as it is now.
      if (guard)
        s += "if [ -z \"$err\" ]; then\n"
             "  { git diff-tree -r --name-only --no-renames \"$tree\" \"$target\" > \"$d/touched\" &&\n"
             "    git diff-tree -r --name-only --no-renames " +
             common::posix_quote(*guard) +
             " \"$tree\" > \"$d/differ\"; } 2>/dev/null || err='cannot read the checkpoint saved just "
             "before'\n"
             "  awk -v d=\"$d\" 'BEGIN { while ((getline l < (d \"/differ\")) > 0) D[l] = 1 } "
             "(\"\" $0) in D' \"$d/touched\" > \"$d/missing\"\n"
             "  if [ -z \"$err\" ] && [ -s \"$d/missing\" ]; then err=\"" +
             std::string(kNotSaved) +
             "$(names \"$d/missing\")\"; fi\n"
             "fi\n";
      else
        s += "if [ -z \"$err\" ] && [ -s \"$d/add\" ]; then err=\"" + std::string(kIgnoredNotSaved) +
             "$(names \"$d/add\")\"; fi\n";
      s +=
          // git's reason names the file that changed; the answer keeps it on its one line.
          "if [ -n \"$tree\" ] && [ -z \"$err\" ]; then why=$(GIT_INDEX_FILE=\"$t\" git read-tree -m -u "
          "\"$target\" 2>&1 >/dev/null) || err=\"could not put the files back: $(printf '%s' \"$why\" | tr "
          "'\\n\\t' '  ')\"; fi\n";
    }
  } else {
    s += "if [ -n \"$tree\" ]; then git ls-tree -r --full-tree \"$tree\" 2>/dev/null | "
         "awk -F '\\t' '$1 ~ /^160000 / { print $2 }' > \"$d/nested\"; fi\n";
  }
  s += "sort -u \"$d/nested\" | sed 's/^/nested=/'\n"
       "LC_ALL=C sort -u \"$d/uncommitted\" | sed 's/^/skipped=/'\n"
       "rm -rf \"$d\"\n"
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
    else if (key == "nested")
      r.nested.push_back(std::move(value));
    else if (key == "skipped")
      r.skipped.push_back(std::move(value));
  }
  r.ok = r.error.empty() && !r.tree.empty() && !r.top.empty();
  return r;
}

asio::awaitable<std::expected<SnapshotResult, std::string>> snapshot_remote(
    const ssh::ServerReach& reach, std::string server_id, std::string cwd, std::optional<std::string> restore,
    std::optional<std::string> guard, std::chrono::milliseconds limit) {
  const auto deadline = ssh::Clock::now() + limit;
  auto text = co_await run_server_script(reach, std::move(server_id),
                                         remote_snapshot_script(cwd, restore, guard), deadline);
  if (!text) co_return std::unexpected(ssh::server_call_failure(std::move(text.error()), deadline));
  co_return parse_snapshot_output(*text);
}

}  // namespace corvella::git
