/*
 * Turns one line of a chat program's stream-JSON output into typed items, and an item into an
 * event object. parse_assistant_stream parses the line, looks at its `type` and hands it to one of
 * the read_ helpers, which append to the vector that is returned. assistant_event_json then builds
 * the payload through assistant_event. What lasts between lines is the caller's running cost
 * total, so the result lines of one chat must be parsed in order.
 */
#include "assistant/stream.hpp"

#include "common/unicode.hpp"
#include "coord/request_keys.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <algorithm>
#include <cmath>

namespace corvella::assistant {

namespace bj = boost::json;
using coord::get_str_field;

namespace {

constexpr std::string_view kOwnToolPrefix = "mcp__corvella__";
constexpr std::string_view kNotStarted = "Corvella tools did not connect (not started)";

// Gives null both for a value that is not an object and for a missing key, so callers can look
// inside a parsed value without testing its type first.
const bj::value* member(const bj::value& v, std::string_view key) {
  const auto* o = v.if_object();
  return o ? o->if_contains(key) : nullptr;
}

const bj::array* content_array(const bj::value& v) {
  const auto* message = member(v, "message");
  const auto* content = message ? member(*message, "content") : nullptr;
  return content ? content->if_array() : nullptr;
}

// The session item goes in first, ahead of an error about the tools. Without an `mcp_servers`
// array nothing is reported; an array that lacks `corvella`, even an empty one, falls through to
// the not-started error.
void read_init(const bj::object& line, std::vector<StreamItem>& items) {
  items.push_back(SessionItem{get_str_field(line, "session_id"), get_str_field(line, "model")});
  const auto* servers_v = line.if_contains("mcp_servers");
  const auto* servers = servers_v ? servers_v->if_array() : nullptr;
  if (!servers) return;
  for (const auto& server : *servers) {
    const auto* name = member(server, "name");
    if (!name || !name->is_string() || name->get_string() != "corvella") continue;
    const auto* status = member(server, "status");
    if (!status || !status->is_string())
      items.push_back(ErrorItem{std::string(kNotStarted)});
    else if (status->get_string() != "connected")
      items.push_back(
          ErrorItem{"Corvella tools did not connect (" + std::string(status->get_string()) + ")"});
    // The first entry with the right name decides; without this return a connected server would
    // also reach the error below.
    return;
  }
  items.push_back(ErrorItem{std::string(kNotStarted)});
}

void read_assistant(const bj::value& line, std::vector<StreamItem>& items) {
  const auto* content = content_array(line);
  if (!content) return;
  for (const auto& block : *content) {
    const auto* type = member(block, "type");
    if (!type || !type->is_string()) continue;
    if (type->get_string() == "text") {
      items.push_back(TextItem{get_str_field(block, "text")});
    } else if (type->get_string() == "tool_use") {
      std::string name = get_str_field(block, "name");
      // `mcp__corvella__list` becomes `list`; a tool with another prefix keeps its full name.
      if (name.starts_with(kOwnToolPrefix)) name.erase(0, kOwnToolPrefix.size());
      const auto* input = member(block, "input");
      items.push_back(
          ToolUseItem{get_str_field(block, "id"), std::move(name), input ? *input : bj::object()});
    }
  }
}

// Takes a string as it is and joins the parts of an array, skipping those without a string `text`.
// Another kind of value, such as an object, is given as its serialized JSON.
std::string result_text(const bj::value* content) {
  if (!content || content->is_null()) return "";
  if (content->is_string()) return std::string(content->get_string());
  if (const auto* parts = content->if_array()) {
    std::string out;
    bool first = true;
    for (const auto& part : *parts) {
      const auto* text = member(part, "text");
      if (!text || !text->is_string()) continue;
      // A flag and not `out.empty()`, because an empty first part still counts: the parts `""` and
      // `"a"` give a newline and then `a`.
      if (!first) out += '\n';
      out += text->get_string();
      first = false;
    }
    return out;
  }
  return bj::serialize(*content);
}

void read_user(const bj::value& line, std::vector<StreamItem>& items) {
  const auto* content = content_array(line);
  if (!content) return;
  for (const auto& block : *content) {
    const auto* type = member(block, "type");
    if (!type || !type->is_string() || type->get_string() != "tool_result") continue;
    const auto* is_error = member(block, "is_error");
    // A missing or non-boolean `is_error` counts as success.
    const bool ok = is_error && is_error->is_bool() ? !is_error->get_bool() : true;
    items.push_back(
        ToolResultItem{get_str_field(block, "tool_use_id"), ok, result_text(member(block, "content"))});
  }
}

// A token count: a JSON integer of at least 0, anything else none.
std::uint64_t count_at(const bj::object& line, std::string_view key) {
  const auto* usage = line.if_contains("usage");
  const auto* v = usage ? member(*usage, key) : nullptr;
  if (!v) return 0;
  // Boost.JSON stores a parsed integer as int64 when it fits and as uint64 above that range, so
  // both kinds must be tested. A double such as 12.0 falls through to 0.
  if (v->is_uint64()) return v->get_uint64();
  if (v->is_int64() && v->get_int64() >= 0) return static_cast<std::uint64_t>(v->get_int64());
  return 0;
}

void read_result(const bj::object& line, double& last_total_cost, std::vector<StreamItem>& items) {
  double total = 0;
  if (const auto* t = line.if_contains("total_cost_usd"); t && t->is_number()) total = t->to_number<double>();
  // The line gives a running total, and the item needs the share added since the last one. Totals
  // of 0.10 and then 0.25 give a cost of 0.15; a total that drops to 0.05 is taken as a new count,
  // so the cost is the whole 0.05.
  const double cost = last_total_cost <= total ? total - last_total_cost : total;
  last_total_cost = total;
  // Input is the sum of three counts, so cached tokens are included: 10 plain, 2000 read and 300
  // created give 2310.
  items.push_back(UsageItem{cost, total,
                            count_at(line, "input_tokens") + count_at(line, "cache_read_input_tokens") +
                                count_at(line, "cache_creation_input_tokens"),
                            count_at(line, "output_tokens")});
  const auto* is_error_v = line.if_contains("is_error");
  const bool is_error = is_error_v && is_error_v->is_bool() && is_error_v->get_bool();
  std::string result;
  // An error without a result string is described by its `subtype` instead.
  if (const auto* r = line.if_contains("result"); r && r->is_string())
    result = r->get_string();
  else if (is_error)
    result = get_str_field(line, "subtype");
  items.push_back(DoneItem{get_str_field(line, "session_id"), is_error, std::move(result)});
}

void read_stream_event(bj::object& line, std::vector<StreamItem>& items) {
  auto* event = line.if_contains("event");
  if (!event || get_str_field(*event, "type") != "content_block_delta") return;
  auto* delta = event->is_object() ? event->get_object().if_contains("delta") : nullptr;
  if (!delta || get_str_field(*delta, "type") != "text_delta") return;
  auto* text = delta->get_object().if_contains("text");
  // A short text goes out as one item by a move, which is why the line is passed as mutable; a
  // delta with no string `text` becomes one empty item.
  if (!text || !text->is_string() || text->get_string().size() <= kMaxDeltaBytes) {
    items.push_back(DeltaItem{text && text->is_string() ? std::move(text->get_string()) : bj::string()});
    return;
  }
  const std::string_view all = text->get_string();
  for (std::size_t at = 0; at < all.size();) {
    // With the limit of 65536, a three-byte character starting at 65535 puts `end` inside it; one
    // step back makes this piece 65535 bytes, and the next begins with the whole character. No
    // more than three steps are taken, so malformed text made of continuation bytes still advances
    // `at`.
    std::size_t end = std::min(all.size(), at + kMaxDeltaBytes);
    // Back to where a character starts: a UTF-8 character has at most three bytes after its first.
    for (int k = 0; k < 3 && end < all.size() && (static_cast<unsigned char>(all[end]) & 0xC0) == 0x80; ++k)
      --end;
    items.push_back(DeltaItem{bj::string(all.substr(at, end - at))});
    at = end;
  }
}

// JSON has no notation for infinity or NaN, so such a number is sent as null.
bj::value number(double d) {
  return std::isfinite(d) ? bj::value(d) : bj::value(nullptr);
}

}  // namespace

std::vector<StreamItem> parse_assistant_stream(double& last_total_cost, std::string_view line) {
  std::vector<StreamItem> items;
  const auto text = common::trim_white_space(line);
  boost::system::error_code ec;
  bj::parse_options options;
  options.max_depth = 128;
  // Broken JSON, or nesting deeper than the limit, sets `ec` instead of throwing, and the line
  // then yields no items.
  bj::value v = bj::parse(text, ec, {}, options);
  if (ec || !v.is_object()) return items;
  auto& o = v.get_object();
  const auto* type = o.if_contains("type");
  if (!type || !type->is_string()) return items;
  const auto t = type->get_string();
  if (t == "system") {
    if (get_str_field(o, "subtype") == "init") read_init(o, items);
  } else if (t == "assistant") {
    read_assistant(v, items);
  } else if (t == "user") {
    read_user(v, items);
  } else if (t == "result") {
    read_result(o, last_total_cost, items);
  } else if (t == "stream_event") {
    read_stream_event(o, items);
  }
  return items;
}

bj::object assistant_event(std::string_view chat_id, std::string_view kind, const bj::object& extra) {
  bj::object out{{"chatId", chat_id}, {"kind", kind}};
  // A member of `extra` named `chatId` or `kind` would replace the one set above.
  for (const auto& [k, v] : extra) out[k] = v;
  return out;
}

bj::object assistant_event_json(std::string_view chat_id, StreamItem item) {
  struct Visitor {
    std::string_view chat;
    bj::object operator()(const SessionItem& s) const {
      return assistant_event(chat, "session", {{"sessionId", s.session_id}, {"model", s.model}});
    }
    // Adds the text after the base object is built: passed through `extra`, it would be copied by
    // the loop in assistant_event. Moving it out needs a mutable item, hence the plain reference.
    bj::object operator()(DeltaItem& d) const {
      auto out = assistant_event(chat, "delta");
      out.emplace("text", std::move(d.text));
      return out;
    }
    bj::object operator()(const TextItem& d) const {
      return assistant_event(chat, "text", {{"text", d.text}});
    }
    bj::object operator()(const ToolUseItem& u) const {
      return assistant_event(chat, "tool_use", {{"id", u.id}, {"name", u.name}, {"input", u.input}});
    }
    bj::object operator()(const ToolResultItem& r) const {
      return assistant_event(chat, "tool_result", {{"id", r.id}, {"ok", r.ok}, {"text", r.text}});
    }
    bj::object operator()(const UsageItem& u) const {
      return assistant_event(chat, "usage",
                             {{"costUsd", number(u.cost)},
                              {"totalUsd", number(u.total)},
                              {"inputTokens", u.input_tokens},
                              {"outputTokens", u.output_tokens}});
    }
    bj::object operator()(const DoneItem& d) const {
      return assistant_event(chat, "done",
                             {{"sessionId", d.session_id}, {"isError", d.is_error}, {"result", d.result}});
    }
    bj::object operator()(const ErrorItem& e) const {
      return assistant_event(chat, "error", {{"message", e.message}});
    }
  };
  return std::visit(Visitor{chat_id}, item);
}

}  // namespace corvella::assistant
