/*
 * Collects the files of three stores, sorts them by modification time and reads the head of each,
 * newest first, until enough entries are found. read_conversation_summary hands the decoded head
 * to the reader for its agent, which goes line by line, fills a Slots value and stops early once
 * it has what it needs. The id, title and folder are then taken from the slots under rules that
 * differ by agent. Checks on the id and the folder follow for all agents alike.
 */
#include "agents/listing.hpp"

#include "agents/file_io.hpp"
#include "agents/json_lines.hpp"
#include "agents/session_id.hpp"
#include "agents/store_paths.hpp"
#include "agents/transcript.hpp"
#include "common/files.hpp"
#include "common/unicode.hpp"
#include "platform/home.hpp"

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <algorithm>

namespace corvella::agents {

namespace bj = boost::json;
namespace fs = std::filesystem;

namespace {

// The summary slots of one file; a slot is filled once, by the first line
// that offers it.
struct Slots {
  std::optional<std::string> id, cwd, summary, prompt;
  bool skip_file = false;  // a sub-agent's conversation
};

// An empty string does not count as an offer, so a later line can still fill the slot.
void fill(std::optional<std::string>& slot, std::optional<std::string_view> value) {
  if (!slot && value && !value->empty()) slot = std::string(*value);
}

// A noise prompt gives none, which leaves the caller's slot empty and lets the next user message
// be tried.
std::optional<std::string> usable_prompt(const bj::value* content) {
  if (!content) return std::nullopt;
  auto text = message_text(*content);
  if (!text || is_noise_prompt(*text)) return std::nullopt;
  return text;
}

Slots read_claude(std::string_view text) {
  Slots s;
  for_each_line(text, [&](std::string_view raw, std::size_t) {
    auto line = parse_object_line(raw);
    // A line that does not parse is passed over, which also covers a last line cut off by the head
    // limit.
    if (!line) return true;
    // Tested before any slot is filled; one such line rejects the whole file, whatever was
    // gathered before it.
    if (is_true(member(*line, "isSidechain"))) {
      s.skip_file = true;
      return false;
    }
    fill(s.id, string_member(*line, "sessionId"));
    fill(s.cwd, string_member(*line, "cwd"));
    const auto type = string_member(*line, "type");
    if (!s.summary && type == "summary") {
      if (auto summary = string_member(*line, "summary");
          summary && !common::trim_white_space(*summary).empty())
        s.summary = std::string(*summary);
    }
    if (!s.prompt && type == "user" && !is_true(member(*line, "isMeta"))) {
      if (const bj::object* message = object_member(*line, "message"))
        s.prompt = usable_prompt(member(*message, "content"));
    }
    // A prompt is enough to stop, so a summary line that comes after id, folder and prompt are
    // known is not seen. The title prefers a summary only if one was met by then.
    return !(s.id && s.cwd && (s.summary || s.prompt));
  });
  return s;
}

Slots read_codex(std::string_view text) {
  Slots s;
  for_each_line(text, [&](std::string_view raw, std::size_t) {
    auto line = parse_object_line(raw);
    if (!line || !line->contains("payload")) return true;
    const std::string_view type = string_member(*line, "type").value_or("");
    const bj::value& payload = line->at("payload");
    // Null when the payload is no object; the branches below test `p` before they use it.
    const bj::object* p = payload.if_object();
    if (type == "event_msg" && !s.prompt && p && string_member(*p, "type") == "user_message") {
      s.prompt = usable_prompt(member(*p, "message"));
    } else if (type == "session_meta") {
      // Has to run before the slots are filled from the same payload, and takes the payload itself
      // because it copes with any kind of value.
      if (is_subagent_session(payload)) {
        s.skip_file = true;
        return false;
      }
      if (p) {
        fill(s.id, string_member(*p, "id"));
        fill(s.cwd, string_member(*p, "cwd"));
      }
    } else if (type == "turn_context" && p) {
      // Supplies the folder when no session_meta line has given one yet; `fill` keeps an earlier
      // value.
      fill(s.cwd, string_member(*p, "cwd"));
    } else if (type == "response_item" && !s.prompt && p && string_member(*p, "type") == "message" &&
               string_member(*p, "role") == "user") {
      // A user's text can arrive as this record or as the event_msg above; whichever usable one
      // comes first in the file wins.
      s.prompt = usable_prompt(member(*p, "content"));
    }
    return !(s.id && s.cwd && s.prompt);
  });
  return s;
}

std::optional<std::string> first_user_prompt(const bj::object& record) {
  if (string_member(record, "type") != "user") return std::nullopt;
  return usable_prompt(member(record, "content"));
}

Slots read_gemini(std::string_view text) {
  Slots s;
  for_each_line(text, [&](std::string_view raw, std::size_t) {
    auto line = parse_object_line(raw);
    if (!line) return true;
    // Taken before the id slot can be filled below, so the line that brings the id never ends the
    // loop; a later line does, once a prompt is known.
    const bool id_known_before = s.id.has_value();
    if (!s.id) {
      if (auto id = string_member(*line, "sessionId"); id && !id->empty()) {
        // A line without "kind" is accepted as a main conversation; only a different, stated kind
        // rejects the file.
        if (auto kind = string_member(*line, "kind"); kind && *kind != "main") {
          s.skip_file = true;
          return false;
        }
        s.id = std::string(*id);
      }
    }
    if (!s.prompt) s.prompt = first_user_prompt(*line);
    // Messages can also sit in a "messages" array inside these update records, so both are
    // searched in order until a usable prompt turns up.
    for (const char* key : {"$set", "$push"}) {
      if (s.prompt) break;
      const bj::object* body = object_member(*line, key);
      const bj::array* messages = body ? array_member(*body, "messages") : nullptr;
      if (!messages) continue;
      for (const auto& m : *messages) {
        if (const bj::object* record = m.if_object()) s.prompt = first_user_prompt(*record);
        if (s.prompt) break;
      }
    }
    return !(s.prompt && id_known_before);
  });
  return s;
}

// Uses the last non-empty piece of the folder, split at either slash: "/home/ada/app/" gives
// "Codex · app", as the trailing slash adds no piece. Without a folder the prefix stands alone.
std::string codex_fallback_title(const std::optional<std::string>& cwd) {
  std::string title = "Codex · ";
  if (!cwd) return title;
  std::string_view rest = *cwd;
  std::string_view last;
  while (!rest.empty()) {
    const std::size_t cut = rest.find_first_of("/\\");
    const std::string_view piece = rest.substr(0, cut);
    if (!piece.empty()) last = piece;
    if (cut == std::string_view::npos) break;
    rest.remove_prefix(cut + 1);
  }
  return title.append(last);
}

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

struct Candidate {
  fs::path path;
  std::uint64_t mtime_ms;
  // Points at a string literal from the static store table, so it stays valid after the loop that
  // sets it.
  const char* agent;
};

std::optional<std::string> gemini_project_root(const fs::path& file) {
  // Two steps up from the file: for project/chats/session.jsonl this is the project folder.
  const fs::path project = file.parent_path().parent_path();
  if (project.empty()) return std::nullopt;
  return read_gemini_project_root(project);
}

}  // namespace

bool is_subagent_session(const bj::value& payload) {
  const bj::object* obj = payload.if_object();
  const bj::value* source = obj ? member(*obj, "source") : nullptr;
  if (!source) return false;
  // In object form the key alone decides, whatever its value. The string form is searched for
  // either word without regard to ASCII case, so "SubAgent" and "worker-2" both count.
  if (const bj::object* s = source->if_object()) return s->contains("subagent");
  if (source->is_string()) {
    const std::string lower = lower_ascii(source->get_string());
    return lower.find("subagent") != std::string::npos || lower.find("worker") != std::string::npos;
  }
  return false;
}

std::string shorten_title(std::string_view text) {
  text = common::trim_white_space(text);
  std::string out;
  std::size_t count = 0, pos = 0;
  bool in_space = false;
  while (pos < text.size()) {
    const std::size_t start = pos;
    const char32_t c = common::next_code_point(text, pos);
    if (common::is_white_space(c)) {
      // Skipped before the counter, so a run of white space costs one character: "fix  the\nbug"
      // becomes "fix the bug" and counts 11.
      if (in_space) continue;
      in_space = true;
      out.push_back(' ');
    } else {
      in_space = false;
      // The replacement character is written out afresh, not copied, so a broken byte sequence
      // that decoded to it does not reach the title.
      if (c == common::kReplacementChar)
        common::append_utf8(out, c);
      else
        out.append(text.substr(start, pos - start));
    }
    if (++count == 100) {
      out.append("…");
      break;
    }
  }
  return out;
}

std::optional<ConversationEntry> read_conversation_summary(std::string_view agent, std::string_view text,
                                                           std::uint64_t mtime_ms, std::string_view path,
                                                           const std::optional<std::string>& project_root) {
  ConversationEntry entry;
  if (agent == "claude") {
    Slots s = read_claude(text);
    // A Claude file needs an id and something to make a title from. Codex below needs only the id,
    // since it has a fallback title, and Gemini needs a real prompt.
    if (s.skip_file || !s.id || !(s.summary || s.prompt)) return std::nullopt;
    entry.sessionId = std::move(*s.id);
    entry.title = shorten_title(s.summary ? *s.summary : *s.prompt);
    entry.cwd = std::move(s.cwd);
  } else if (agent == "codex") {
    Slots s = read_codex(text);
    if (s.skip_file || !s.id) return std::nullopt;
    entry.sessionId = std::move(*s.id);
    entry.title = s.prompt ? shorten_title(*s.prompt) : codex_fallback_title(s.cwd);
    entry.cwd = std::move(s.cwd);
  } else if (agent == "gemini") {
    Slots s = read_gemini(text);
    if (s.skip_file || !s.id || !s.prompt) return std::nullopt;
    entry.sessionId = std::move(*s.id);
    entry.title = shorten_title(*s.prompt);
    // The folder for Gemini comes from the caller, as read_gemini does not look for one; a blank
    // root leaves it absent.
    if (project_root && !common::trim_white_space(*project_root).empty()) entry.cwd = *project_root;
  } else {
    return std::nullopt;
  }
  if (!is_valid_session_id(entry.sessionId)) return std::nullopt;
  // A control character costs the entry only its folder, while an invalid id above drops the whole
  // entry.
  if (entry.cwd && has_control_char(*entry.cwd)) entry.cwd.reset();
  entry.agent = std::string(agent);
  entry.mtimeMs = mtime_ms;
  entry.path = std::string(path);
  return entry;
}

bj::value entry_to_json(const ConversationEntry& e) {
  // Boost.JSON objects keep insertion order, so the order of these assignments is the order of the
  // keys in the output.
  bj::object o;
  o["sessionId"] = e.sessionId;
  o["agent"] = e.agent;
  o["title"] = e.title;
  o["cwd"] = e.cwd ? bj::value(*e.cwd) : bj::value(nullptr);
  o["mtimeMs"] = e.mtimeMs;
  o["path"] = e.path;
  return o;
}

std::expected<std::vector<ConversationEntry>, std::string> list_local_conversations(const fs::path& home) {
  static constexpr struct {
    const char* root;
    const char* sub;
    const char* agent;
  } kStores[] = {
      {".claude", "projects", "claude"}, {".codex", "sessions", "codex"}, {".gemini", "tmp", "gemini"}};

  std::vector<Candidate> candidates;
  for (const auto& store : kStores) {
    const fs::path folder = home / store.root / store.sub;
    if (!file_info(folder)) continue;
    std::vector<fs::path> files;
    common::collect_files_recursive(folder, files);
    for (auto& file : files) {
      const auto info = file_info(file);
      if (!info || !info->mtime_ms) continue;
      candidates.push_back({std::move(file), *info->mtime_ms, store.agent});
    }
  }
  // Files with equal times keep the order they were collected in, so Claude comes before Codex and
  // Codex before Gemini.
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Candidate& a, const Candidate& b) { return a.mtime_ms > b.mtime_ms; });

  std::vector<ConversationEntry> entries;
  for (const auto& c : candidates) {
    // Counts finished entries, not files tried, so a rejected file does not use up a place, and no
    // further file is read once the list is full.
    if (entries.size() == kListingMaxEntries) break;
    const auto head = read_head(c.path, kSummaryHeadBytes);
    if (!head) continue;
    // The byte limit can split a multi-byte character at the end of the head; lossy decoding lets
    // the text before it still be used.
    const std::string text = common::decode_utf8_lossy(*head);
    const std::optional<std::string> root =
        std::string_view(c.agent) == "gemini" ? gemini_project_root(c.path) : std::nullopt;
    auto entry = read_conversation_summary(c.agent, text, c.mtime_ms,
                                           common::decode_utf8_lossy(c.path.native()), root);
    if (entry) entries.push_back(std::move(*entry));
  }
  return entries;
}

std::expected<std::vector<ConversationEntry>, std::string> list_local_conversations() {
  return list_local_conversations(platform::home_dir());
}

}  // namespace corvella::agents
