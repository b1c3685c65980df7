/*
 * Turns conversation text into a list of user and assistant turns. Each line is parsed as a JSON
 * object and recognised by its keys: Claude and Codex lines add turns at once, while Gemini lines
 * edit a separate working list, because later lines can rewrite, remove or reorder earlier
 * messages. Once the last line is read, that list is passed through the same turn-adding step,
 * which trims, filters and joins. Reading from a path first passes the store check, then takes at
 * most the file's tail.
 */
#include "agents/transcript.hpp"

#include "agents/file_io.hpp"
#include "agents/json_lines.hpp"
#include "agents/store_paths.hpp"
#include "common/file_error.hpp"
#include "common/unicode.hpp"
#include "platform/home.hpp"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <algorithm>

namespace corvella::agents {

namespace bj = boost::json;

namespace {

bool has_keys(const bj::object* obj) {
  return obj && !obj->empty();
}

// `message.content` of a Claude line, when `message` is a non-empty object.
const bj::value* claude_content(const bj::object& line) {
  const bj::object* message = object_member(line, "message");
  return has_keys(message) ? member(*message, "content") : nullptr;
}

// Missing content and content without text are both skipped here, so callers can hand over the
// result of a lookup unchecked.
void push_content(std::vector<ConversationMessage>& list, std::string_view role, const bj::value* content) {
  if (!content) return;
  if (auto text = message_text(*content)) push_message(list, role, *text);
}

// The named message goes too, along with everything after it: rewinding a, b, c to b leaves a.
void rewind_gemini(std::vector<GeminiMessage>& gemini, std::string_view id) {
  if (gemini.empty()) return;
  auto it = std::find_if(gemini.begin(), gemini.end(), [&](const GeminiMessage& m) { return m.id == id; });
  // An id that is not in the list empties it.
  gemini.erase(it == gemini.end() ? gemini.begin() : it, gemini.end());
}

void apply_gemini_patch(std::vector<GeminiMessage>& gemini, const bj::object& patch) {
  // The patch object may itself name a message by "id" with new "content"; without them this call
  // changes nothing. Updates, removals and ordering then follow in that order, so a removed
  // message can no longer be placed by "orderIds".
  gemini_patch_message(gemini, bj::value(patch));
  if (const auto* updates = array_member(patch, "updates"))
    for (const auto& update : *updates) gemini_patch_message(gemini, update);
  if (const auto* remove = array_member(patch, "removeIds")) {
    for (const auto& id : *remove) {
      if (!id.is_string()) continue;
      std::erase_if(gemini, [&](const GeminiMessage& m) { return m.id == id.get_string(); });
    }
  }
  // Named messages are moved to the end in the given order, and the unnamed ones stay in front: a,
  // b, c, d with the order c, a becomes b, d, c, a. An id listed twice is found just once, as its
  // message has already left the list.
  if (const auto* order = array_member(patch, "orderIds")) {
    std::vector<GeminiMessage> taken;
    for (const auto& id : *order) {
      if (!id.is_string()) continue;
      auto it = std::find_if(gemini.begin(), gemini.end(),
                             [&](const GeminiMessage& m) { return m.id == id.get_string(); });
      if (it == gemini.end()) continue;
      taken.push_back(std::move(*it));
      gemini.erase(it);
    }
    std::move(taken.begin(), taken.end(), std::back_inserter(gemini));
  }
}

// Handles `$set` and `$push`; false when the line holds neither as an object.
bool apply_gemini_update(std::vector<GeminiMessage>& gemini, const bj::object& line, std::uint64_t index) {
  bool update = false;
  for (const char* key : {"$set", "$push"}) {
    const bj::object* body = object_member(line, key);
    if (!body) continue;
    update = true;
    const bj::array* messages = array_member(*body, "messages");
    if (!messages) continue;
    // "$set" replaces the list and "$push" adds to it. The clearing waits until a "messages" array
    // is known to be there, so a "$set" of other fields keeps the messages.
    if (std::string_view(key) == "$set") gemini.clear();
    for (const auto& record : *messages) gemini_upsert_message(gemini, record, index);
  }
  return update;
}

// Takes user and assistant texts from two shapes, event messages with their text in "message" and
// response items with theirs in "content"; other roles and payload types add nothing.
void read_codex_line(std::vector<ConversationMessage>& list, const bj::object& line, std::string_view type) {
  const bj::object* payload = object_member(line, "payload");
  if (!payload) return;
  const auto payload_type = string_member(*payload, "type");
  if (type == "event_msg") {
    if (payload_type == "agent_message")
      push_content(list, "assistant", member(*payload, "message"));
    else if (payload_type == "user_message")
      push_content(list, "user", member(*payload, "message"));
  } else if (type == "response_item" && payload_type == "message") {
    const auto role = string_member(*payload, "role");
    if (role == "assistant" || role == "user") push_content(list, *role, member(*payload, "content"));
  }
}

// The order of the tests matters, as the shapes overlap: the first one that fits claims the line.
// Claude's types come first, then Gemini's edits, whole sessions and single records, and Codex
// payloads last.
void read_line(std::vector<ConversationMessage>& list, std::vector<GeminiMessage>& gemini,
               const bj::object& line, std::uint64_t index) {
  const auto type = string_member(line, "type");
  if (type == "assistant") {
    push_content(list, "assistant", claude_content(line));
    return;
  }
  if (type == "user" && line.contains("message") && !is_true(member(line, "isMeta"))) {
    push_content(list, "user", claude_content(line));
    return;
  }
  // A meta user line, and every line below, may still be a Gemini record.
  if (const auto rewind = string_member(line, "$rewindTo")) {
    rewind_gemini(gemini, *rewind);
    return;
  }
  if (const bj::object* patch = object_member(line, "$patch")) {
    apply_gemini_patch(gemini, *patch);
    return;
  }
  if (apply_gemini_update(gemini, line, index)) return;
  if (line.contains("sessionId") && line.contains("projectHash")) {
    if (const auto* messages = array_member(line, "messages"))
      for (const auto& record : *messages) gemini_upsert_message(gemini, record, index);
    return;
  }
  // A single Gemini record keeps its "content" at the top level. Lines with "message" or "payload"
  // are kept out, so that a Codex line still reaches the test below.
  if (line.contains("type") && line.contains("content") && !line.contains("message") &&
      !line.contains("payload")) {
    gemini_upsert_message(gemini, bj::value(line), index);
    return;
  }
  if (line.contains("payload") && type) read_codex_line(list, line, *type);
}

}  // namespace

std::optional<std::string> message_text(const bj::value& content) {
  if (content.is_string()) return std::string(content.get_string());
  const bj::array* items = content.if_array();
  if (!items) return std::nullopt;
  for (const auto& item : *items) {
    const bj::object* obj = item.if_object();
    if (!obj) continue;
    const bj::value* type = member(*obj, "type");
    // An item with no "type", or one that is not a string, counts as text. In a list of a
    // "tool_use" item followed by a "text" item, the second one supplies the result; later text
    // items are ignored.
    const bool text_like = !type || !type->is_string() || type->get_string() == "text" ||
                           type->get_string() == "input_text" || type->get_string() == "output_text";
    const auto text = string_member(*obj, "text");
    if (text_like && text) return std::string(*text);
  }
  return std::nullopt;
}

bool is_noise_prompt(std::string_view text) {
  text = common::trim_start_white_space(text);
  return text.empty() || text.starts_with("<") || text.starts_with("Caveat:") ||
         text.starts_with("[Request interrupted");
}

void push_message(std::vector<ConversationMessage>& list, std::string_view role, std::string_view text) {
  text = common::trim_white_space(text);
  if (text.empty()) return;
  // Noise is dropped before the joining below, so user texts "a", "<x>" and "b" end up as one turn
  // holding a and b. Assistant texts may begin with "<" and are kept.
  if (role == "user" && is_noise_prompt(text)) return;
  if (!list.empty() && list.back().role == role) {
    list.back().text.append("\n\n").append(text);
    return;
  }
  list.push_back({std::string(role), std::string(text)});
}

void gemini_upsert_message(std::vector<GeminiMessage>& list, const bj::value& record,
                           std::uint64_t line_index) {
  const bj::object* obj = record.if_object();
  std::string id;
  if (const auto given = obj ? string_member(*obj, "id") : std::nullopt; given && !given->empty())
    id = *given;
  else
    id = "#" + std::to_string(line_index);
  const auto type = obj ? string_member(*obj, "type") : std::nullopt;
  const char* role = type == "user" ? "user" : type == "gemini" ? "assistant" : nullptr;
  // A record whose type is neither "user" nor "gemini" removes the message stored under its id, if
  // there is one.
  if (!role) {
    std::erase_if(list, [&](const GeminiMessage& m) { return m.id == id; });
    return;
  }
  const bj::value* content = member(*obj, "content");
  std::string text = content ? message_text(*content).value_or("") : "";
  auto it = std::find_if(list.begin(), list.end(), [&](const GeminiMessage& m) { return m.id == id; });
  // A known message keeps its place and role and only its text is replaced. Empty text is stored
  // as well, so a later patch can still fill it in; what stays empty is dropped when the turns are
  // built.
  if (it != list.end())
    it->text = std::move(text);
  else
    list.push_back({std::move(id), role, std::move(text)});
}

void gemini_patch_message(std::vector<GeminiMessage>& list, const bj::value& update) {
  const bj::object* obj = update.if_object();
  if (!obj) return;
  const auto id = string_member(*obj, "id");
  const bj::value* content = member(*obj, "content");
  if (!id || id->empty() || !content) return;
  auto it = std::find_if(list.begin(), list.end(), [&](const GeminiMessage& m) { return m.id == *id; });
  // A patch never adds a message: an unknown id is ignored. Content without any text empties the
  // message.
  if (it != list.end()) it->text = message_text(*content).value_or("");
}

std::vector<ConversationMessage> read_conversation(std::string_view text) {
  std::vector<ConversationMessage> list;
  std::vector<GeminiMessage> gemini;
  for_each_line(text, [&](std::string_view raw, std::size_t index) {
    auto line = parse_object_line(raw);
    if (line && !line->empty()) read_line(list, gemini, *line, index);
    return true;
  });
  // This has to wait for the last line, since a rewind or patch there can still change the first
  // message. Gemini turns therefore come after turns added directly.
  for (const auto& m : gemini) push_message(list, m.role, m.text);
  // The limit counts joined turns and drops the oldest: of 100 turns the first 20 go.
  if (list.size() > kTranscriptMaxTurns) list.erase(list.begin(), list.end() - kTranscriptMaxTurns);
  return list;
}

std::expected<std::vector<ConversationMessage>, std::string> read_conversation_log(
    const std::filesystem::path& home, std::string_view path) {
  auto canonical = ensure_in_agent_stores(home, path);
  if (!canonical) return std::unexpected(canonical.error());
  // The resolved path is opened, not the text that was passed in, so the file read is the one the
  // check approved.
  auto file = ReadFile::open(*canonical);
  if (!file) return std::unexpected("open " + std::string(path) + ": " + common::os_error(file.error()));
  auto info = file->info();
  if (!info) return std::unexpected(common::os_error(info.error()));
  const bool tail = info->size > kTranscriptTailBytes;
  // A file of 300,000 bytes is read from offset 37,856; one of exactly 262,144 bytes is read whole
  // and keeps its first line.
  auto bytes = file->read_range(tail ? info->size - kTranscriptTailBytes : 0, info->size);
  if (!bytes) return std::unexpected(common::os_error(bytes.error()));
  std::string text = common::decode_utf8_lossy(*bytes);
  if (tail) {
    // The first line of a tail is most likely cut.
    const std::size_t nl = text.find('\n');
    // A tail without any line break is a piece of one long line, so nothing of it is kept and the
    // transcript comes out empty.
    text.erase(0, nl == std::string::npos ? text.size() : nl + 1);
  }
  return read_conversation(text);
}

std::expected<std::vector<ConversationMessage>, std::string> read_conversation_log(std::string_view path) {
  return read_conversation_log(platform::home_dir(), path);
}

bj::value messages_to_json(const std::vector<ConversationMessage>& messages) {
  bj::array out;
  out.reserve(messages.size());
  for (const auto& m : messages) out.push_back(bj::object{{"role", m.role}, {"text", m.text}});
  return out;
}

}  // namespace corvella::agents
