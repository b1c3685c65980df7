/*
 * Turns an agent's name and a conversation id into the path of the stored file by listing folders
 * and checking candidates over the caller's SFTP session. find_remote_conversation_file checks the
 * id before it goes into paths, resolves the home folder and hands over to one of three searches.
 * These walk the store through list_remote_dir, whose descending order decides which of several
 * matches is found first. Within a search, a failed request only drops the folder or candidate it
 * was for.
 */
#include "agents/remote/remote_lookup.hpp"

#include "agents/remote/remote_listing.hpp"
#include "agents/remote/remote_store.hpp"
#include "agents/session_id.hpp"
#include "agents/store_paths.hpp"
#include "common/json.hpp"
#include "common/unicode.hpp"
#include "ssh/sftp_remote_read.hpp"

#include <algorithm>

namespace corvella::agents::remote {

namespace asio = boost::asio;

namespace {

// Counts the day folders listed, empty ones too, across months and years; a conversation lying
// further back is reported as not found.
constexpr std::size_t kCodexDayFolders = 7;
constexpr std::size_t kGeminiIdPrefix = 8;
// The first line has to end within this many bytes, since a line cut short does not parse and its
// file is passed over.
constexpr std::uint64_t kGeminiHeadBytes = 4096;

// A home of "/" becomes empty, so that appending "/.codex/sessions" gives one leading slash and
// not two.
std::string without_trailing_slashes(std::string_view text) {
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  return std::string(text);
}

// A candidate counts when a STAT finds a regular file there (or one whose
// type the server does not say): a FIFO or device would later block the
// server's open().
asio::awaitable<bool> exists(const ssh::RemoteScan& scan, std::string path) {
  auto attrs = co_await scan.sftp->stat(std::move(path), scan.deadline);
  co_return attrs && ssh::opens_without_blocking(*attrs);
}

// With a working folder, the project folder's name is predicted and costs one STAT; the walk over
// the projects covers an empty cwd or a wrong prediction, at one STAT a folder.
asio::awaitable<std::optional<std::string>> claude_file(const ssh::RemoteScan& scan, const std::string& home,
                                                        const std::string& id, const std::string& cwd) {
  const std::string projects = home + "/.claude/projects";
  const std::string file_name = id + ".jsonl";
  if (!cwd.empty()) {
    std::string predicted = projects + "/" + claude_project_dir_name(cwd) + "/" + file_name;
    if (co_await exists(scan, predicted)) co_return predicted;
  }
  for (const auto& project : co_await list_remote_dir(scan, projects)) {
    std::string candidate = projects + "/" + project + "/" + file_name;
    if (co_await exists(scan, candidate)) co_return candidate;
  }
  co_return std::nullopt;
}

asio::awaitable<std::optional<std::string>> codex_file(const ssh::RemoteScan& scan, const std::string& home,
                                                       const std::string& id) {
  const std::string sessions = home + "/.codex/sessions";
  const std::string suffix = "-" + id + ".jsonl";
  std::size_t searched = 0;
  for (const auto& year : co_await list_remote_dir(scan, sessions)) {
    const std::string year_dir = sessions + "/" + year;
    for (const auto& month : co_await list_remote_dir(scan, year_dir)) {
      const std::string month_dir = year_dir + "/" + month;
      for (const auto& day : co_await list_remote_dir(scan, month_dir)) {
        const std::string day_dir = month_dir + "/" + day;
        for (const auto& name : co_await list_remote_dir(scan, day_dir))
          if (name.ends_with(suffix)) co_return day_dir + "/" + name;
        // Counted after the folder's names were looked at, so the seventh folder is still
        // searched. Two days in the newest month leave five for the months before.
        if (++searched >= kCodexDayFolders) co_return std::nullopt;
      }
    }
  }
  co_return std::nullopt;
}

// The first line of `text`: up to the first line feed, without a carriage
// return before it.
std::string_view first_line(std::string_view text) {
  const auto lf = text.find('\n');
  if (lf == std::string_view::npos) return text;
  std::string_view line = text.substr(0, lf);
  if (line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

// The file name holds only eight characters of the id, so the full id is compared here; an
// unreadable head, broken JSON or a sessionId that is no string counts as no match.
asio::awaitable<bool> names_session(const ssh::RemoteScan& scan, std::string path, const std::string& id) {
  auto head = co_await read_remote_head(scan, std::move(path), kGeminiHeadBytes);
  if (!head) co_return false;
  auto parsed = json::parse(first_line(*head));
  if (!parsed) co_return false;
  const auto* object = parsed->if_object();
  const auto* sid = object ? object->if_contains("sessionId") : nullptr;
  co_return sid && sid->is_string() && std::string_view(sid->get_string()) == id;
}

asio::awaitable<std::optional<std::string>> gemini_file(const ssh::RemoteScan& scan, const std::string& home,
                                                        const std::string& id, const std::string& cwd) {
  if (id.size() < kGeminiIdPrefix) co_return std::nullopt;
  const std::string tmp = home + "/.gemini/tmp";
  // Id "1a2b3c4d-5e6f" gives the suffix "-1a2b3c4d.jsonl".
  const std::string suffix = "-" + id.substr(0, kGeminiIdPrefix) + ".jsonl";
  std::vector<std::string> order = co_await list_remote_dir(scan, tmp);
  // The working folder only sets the order: projects whose .project_root names it come first and
  // the rest still follow, both in descending order. A missing or stale .project_root therefore
  // delays a find but does not prevent it.
  if (!cwd.empty()) {
    const std::string wanted = without_trailing_slashes(cwd);
    std::vector<std::string> matches, others;
    for (auto& hash : order) {
      auto root = co_await read_remote_head(scan, tmp + "/" + hash + "/.project_root", kProjectRootBytes);
      // White space goes before the slashes, so "/srv/app/" with a line feed after it equals a cwd
      // of "/srv/app".
      const bool match = root && without_trailing_slashes(common::trim_white_space(*root)) == wanted;
      (match ? matches : others).push_back(std::move(hash));
    }
    order = std::move(matches);
    order.insert(order.end(), std::make_move_iterator(others.begin()), std::make_move_iterator(others.end()));
  }
  for (const auto& hash : order) {
    const std::string chats = tmp + "/" + hash + "/chats";
    for (const auto& name : co_await list_remote_dir(scan, chats)) {
      if (!name.starts_with("session-") || !name.ends_with(suffix)) continue;
      std::string path = chats + "/" + name;
      if (co_await names_session(scan, path, id)) co_return path;
    }
  }
  co_return std::nullopt;
}

}  // namespace

asio::awaitable<std::vector<std::string>> list_remote_dir(const ssh::RemoteScan& scan, std::string folder) {
  std::vector<std::string> names;
  auto entries = co_await scan.sftp->read_dir(std::move(folder), scan.deadline);
  if (!entries) co_return names;
  for (auto& e : *entries)
    if (e.name != "." && e.name != "..") names.push_back(std::move(e.name));
  // Byte order equals date order only for names of equal width: "12" comes before "09", but "9"
  // would come before "10".
  std::sort(names.begin(), names.end(), std::greater<>());
  co_return names;
}

asio::awaitable<std::optional<std::string>> find_remote_conversation_file(const ssh::RemoteScan& scan,
                                                                          std::string agent, std::string id,
                                                                          std::string cwd) {
  if (!is_valid_session_id(id)) co_return std::nullopt;
  auto resolved = co_await scan.sftp->realpath(".", scan.deadline);
  if (!resolved) co_return std::nullopt;
  const std::string home = without_trailing_slashes(*resolved);
  if (agent == "codex") co_return co_await codex_file(scan, home, id);
  if (agent == "gemini") co_return co_await gemini_file(scan, home, id, cwd);
  co_return co_await claude_file(scan, home, id, cwd);
}

}  // namespace corvella::agents::remote
