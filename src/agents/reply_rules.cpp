/*
 * Picks the agent's answer out of conversation text. Both lookups parse messages with
 * read_conversation, find a user message and join what follows it. reply_after_prompt takes the
 * first one holding the key and gathers assistant messages to the end, past later prompts too;
 * reply_after_prompt_text takes the last match and stops at the next user message. In both, no
 * result means the prompt was not found, while a result without a reply means no answer yet.
 */
#include "agents/reply_rules.hpp"

#include "agents/transcript.hpp"
#include "common/unicode.hpp"

#include <vector>

namespace corvella::agents {

namespace {

// Texts joined by blank lines; none when that is empty or white space only.
std::optional<std::string> join_reply(const std::vector<const std::string*>& texts) {
  std::string joined;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i) joined.append("\n\n");
    joined.append(*texts[i]);
  }
  // The trimmed text is only tested; the reply keeps its outer white space.
  if (common::trim_white_space(joined).empty()) return std::nullopt;
  return joined;
}

}  // namespace

std::string collapse_whitespace(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  bool pending_space = false;
  while (pos < text.size()) {
    const std::size_t start = pos;
    const char32_t c = common::next_code_point(text, pos);
    if (common::is_white_space(c)) {
      // A space is owed only once something was written and added only before the next character,
      // so "  a \n b " gives "a b".
      pending_space = !out.empty();
      continue;
    }
    if (pending_space) out.push_back(' ');
    pending_space = false;
    if (c == common::kReplacementChar)
      common::append_utf8(out, c);
    else
      out.append(text.substr(start, pos - start));
  }
  return out;
}

std::string skip_first_line(std::string_view bytes, std::uint64_t start_offset) {
  std::string text = common::decode_utf8_lossy(bytes);
  if (start_offset == 0) return text;
  const std::size_t nl = text.find('\n');
  // Without a newline the window holds only the tail of some line, so nothing whole is left to
  // return.
  if (nl == std::string::npos) return {};
  text.erase(0, nl + 1);
  return text;
}

std::optional<KeyReply> reply_after_prompt(std::string_view text, std::string_view key, bool from_start) {
  std::size_t from = 0;
  if (!from_start) {
    const std::size_t nl = text.find('\n');
    if (nl == std::string_view::npos) return std::nullopt;
    from = nl + 1;
  }
  const std::size_t at = text.find(key, from);
  if (at == std::string_view::npos) return std::nullopt;
  // At 0, `at - 1` would wrap and search the whole text. In "ab\nxKEY" the key "KEY" is at 4 and
  // the newline at 2, so the line starts at 3.
  const std::size_t line_nl = at == 0 ? std::string_view::npos : text.rfind('\n', at - 1);
  const std::size_t line_offset = line_nl == std::string_view::npos ? 0 : line_nl + 1;

  const auto messages = read_conversation(text.substr(line_offset));
  std::size_t i = 0;
  // The raw hit may lie in another kind of record, so the key is looked for again in the parsed
  // user messages.
  while (i < messages.size() &&
         !(messages[i].role == "user" && messages[i].text.find(key) != std::string::npos))
    ++i;
  if (i == messages.size()) return std::nullopt;
  std::vector<const std::string*> texts;
  for (std::size_t j = i + 1; j < messages.size(); ++j)
    if (messages[j].role == "assistant") texts.push_back(&messages[j].text);
  return KeyReply{line_offset, join_reply(texts)};
}

std::optional<PromptReply> reply_after_prompt_text(std::string_view text,
                                                   const std::optional<std::string>& prompt) {
  const auto messages = read_conversation(text);
  std::size_t found = messages.size();
  for (std::size_t i = messages.size(); i-- > 0;) {
    if (messages[i].role != "user") continue;
    // Only the message is collapsed here, so `prompt` has to arrive with its white space already
    // collapsed to match.
    if (!prompt || collapse_whitespace(messages[i].text).find(*prompt) != std::string::npos) {
      found = i;
      break;
    }
  }
  if (found == messages.size()) return std::nullopt;
  std::vector<const std::string*> texts;
  for (std::size_t j = found + 1; j < messages.size() && messages[j].role != "user"; ++j)
    texts.push_back(&messages[j].text);
  return PromptReply{join_reply(texts)};
}

}  // namespace corvella::agents
