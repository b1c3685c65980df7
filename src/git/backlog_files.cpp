// A repository's backlog task files: the beginnings of the first 200
// Markdown files under backlog/tasks, read here or by one server script.

#include "common/file_read.hpp"
#include "common/shell_quote.hpp"
#include "common/unicode.hpp"
#include "git/github.hpp"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include <algorithm>

namespace corvella::git {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMaxFiles = 200;
constexpr std::size_t kTextBytes = 8192;
// The leading newline is part of the marker because a file's text may end without one. The remote
// script prints the same bytes before each path.
constexpr std::string_view kMarker = "\n--8<--";

}  // namespace

boost::json::value backlog_files_json(const std::vector<BacklogFile>& files) {
  boost::json::array out;
  for (const auto& f : files) {
    boost::json::object o;
    o["path"] = f.path;
    o["text"] = f.text;
    out.push_back(std::move(o));
  }
  return out;
}

std::vector<BacklogFile> backlog_files_local(const std::string& top) {
  const fs::path dir = fs::path(top) / "backlog" / "tasks";
  std::vector<std::string> names;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return {};
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    // A listing that fails midway keeps the names gathered so far.
    if (ec) break;
    std::string name = it->path().filename().string();
    // A name that is no UTF-8 could not travel as text.
    if (!name.ends_with(".md") || !common::is_valid_utf8(name)) continue;
    std::error_code kind;
    if (!fs::is_regular_file(it->path(), kind)) continue;  // links followed
    names.push_back(std::move(name));
  }
  // Directory order is arbitrary, so the names must be sorted before the cut for the same 200 to
  // be chosen each time.
  std::sort(names.begin(), names.end());
  if (names.size() > kMaxFiles) names.resize(kMaxFiles);
  std::vector<BacklogFile> out;
  for (const auto& name : names) {
    // A file that cannot be read is left out; it still took its place.
    auto file = common::RegularFile::open(dir / name);
    if (!file) continue;
    // The cut may fall inside a character; the lossy decoding then replaces the broken end.
    auto bytes = file->read_range(0, kTextBytes);
    if (!bytes) continue;
    out.push_back({"backlog/tasks/" + name, common::decode_utf8_lossy(*bytes)});
  }
  return out;
}

std::string backlog_remote_script(std::string_view top) {
  // A missing folder ends the script with status 0 and no output, which splits into an empty list,
  // as in the local case.
  std::string script = "cd " + common::posix_quote(top) + " 2>/dev/null || exit 0; ";
  script += "n=0; for f in backlog/tasks/*.md; do ";
  // When nothing matches, sh leaves the pattern itself in f, and this test skips it. Only files
  // that pass are counted, so the 201st ends the loop.
  script += "[ -f \"$f\" ] || continue; ";
  script += "n=$((n+1)); [ $n -gt " + std::to_string(kMaxFiles) + " ] && break; ";
  script += "printf '\\n--8<--%s\\n' \"$f\"; ";
  script += "head -c " + std::to_string(kTextBytes) + " \"$f\"; ";
  script += "done";
  return "sh -c " + common::posix_quote(script);
}

// Undoes the script's framing: "\n--8<--backlog/tasks/a.md\nHi" gives the path
// "backlog/tasks/a.md" and the text "Hi". Anything before the first marker is dropped.
std::vector<BacklogFile> split_backlog_output(std::string_view text) {
  std::vector<BacklogFile> out;
  auto at = text.find(kMarker);
  while (at != std::string_view::npos) {
    const auto start = at + kMarker.size();
    const auto next = text.find(kMarker, start);
    std::string_view piece =
        text.substr(start, next == std::string_view::npos ? std::string_view::npos : next - start);
    // Moves on before the continue below; otherwise a piece with an empty path would be read
    // forever.
    at = next;
    const auto nl = piece.find('\n');
    const auto path = common::trim_white_space(piece.substr(0, nl));
    if (path.empty()) continue;
    // A piece without a newline is all path, and its text is empty.
    out.push_back({std::string(path),
                   nl == std::string_view::npos ? std::string() : std::string(piece.substr(nl + 1))});
  }
  return out;
}

}  // namespace corvella::git
