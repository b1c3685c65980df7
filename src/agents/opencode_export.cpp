/*
 * Turns an OpenCode conversation into JSON lines by running the export command through the cached
 * runner and parsing what it printed. A failed run is passed on as it is, and only successful
 * output reaches the parser. The existence check for OpenCode rests on the same export, while
 * other agents are checked by looking for their conversation file.
 */
#include "agents/opencode_export.hpp"

#include "agents/json_lines.hpp"
#include "agents/opencode_runner.hpp"
#include "agents/session_id.hpp"
#include "agents/store_paths.hpp"
#include "common/json.hpp"
#include "common/unicode.hpp"
#include "platform/home.hpp"

#include <boost/json/value.hpp>

namespace corvella::agents {

namespace bj = boost::json;

namespace {

std::string joined_text_parts(const bj::object& message) {
  std::string joined;
  bool first = true;
  const bj::array* parts = array_member(message, "parts");
  if (!parts) return joined;
  for (const auto& part : *parts) {
    const bj::object* p = part.if_object();
    if (!p || string_member(*p, "type") != "text" || is_true(member(*p, "synthetic")) ||
        is_true(member(*p, "ignored")))
      continue;
    const auto text = string_member(*p, "text");
    if (!text) continue;
    // The flag, not the length of joined, decides on the separator, so an empty first part still
    // counts: "" and "a" give "\n\na".
    if (!first) joined.append("\n\n");
    joined.append(*text);
    first = false;
  }
  return joined;
}

}  // namespace

OpencodeOutcome parse_opencode_export(std::string_view text) {
  const std::size_t brace = text.find('{');
  if (brace == std::string_view::npos) return OpencodeOutcome::failure("opencode export printed no JSON");
  auto parsed = json::parse(text.substr(brace));
  if (!parsed) return OpencodeOutcome::failure("opencode export: " + parsed.error());
  const bj::object* root = parsed->if_object();
  const bj::array* messages = root ? array_member(*root, "messages") : nullptr;
  if (!messages) return OpencodeOutcome::failure("opencode export has no messages");

  std::string lines;
  for (const auto& element : *messages) {
    const bj::object* message = element.if_object();
    const bj::object* info = message ? object_member(*message, "info") : nullptr;
    const auto role = info ? string_member(*info, "role") : std::nullopt;
    // A missing info or role leaves role empty, which differs from both strings, so such messages
    // are skipped here and *role below is always set.
    if (role != "user" && role != "assistant") continue;
    const std::string content = joined_text_parts(*message);
    // Trimming serves only this test; the content is written with its outer white space kept.
    if (common::trim_white_space(content).empty()) continue;
    lines.append("{\"message\":{\"content\":");
    json::write_string(lines, content);
    lines.append("},\"type\":");
    json::write_string(lines, *role);
    lines.append("}\n");
  }
  return OpencodeOutcome::success(std::move(lines));
}

OpencodeOutcome opencode_export(const std::filesystem::path& home, std::string_view id) {
  // The id becomes a command-line argument and part of the cache key, so it is checked before
  // either is built.
  if (!is_valid_session_id(id)) return OpencodeOutcome::failure("no such conversation");
  const std::string sid(id);
  OpencodeOutcome run = run_opencode_cli(home, "export:" + sid, {"export", sid});
  if (!run.ok) return run;
  return parse_opencode_export(run.text);
}

bool conversation_exists(const std::filesystem::path& home, std::string_view agent, std::string_view id) {
  // An export with an empty messages array is still ok, so a conversation without any text counts
  // as existing.
  if (agent == "opencode") return is_valid_session_id(id) && opencode_export(home, id).ok;
  return find_conversation_file(home, agent, id).has_value();
}

bool conversation_exists(std::string_view agent, std::string_view id) {
  return conversation_exists(platform::home_dir(), agent, id);
}

}  // namespace corvella::agents
