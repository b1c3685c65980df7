#pragma once
// What a chat program's stream-JSON output lines mean to the chat window:
// each line becomes zero or more items, and each item one event payload.
// Only the few shapes the window needs are read; everything else is
// passed over without a word.

#include <boost/json/object.hpp>
#include <boost/json/string.hpp>
#include <boost/json/value.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace corvella::assistant {

struct SessionItem {
  std::string session_id, model;
};
struct DeltaItem {
  // Taken out of the parsed line and on into the payload, never copied: a
  // delta may be megabytes long.
  boost::json::string text;
};
struct TextItem {
  std::string text;
};
struct ToolUseItem {
  std::string id, name;
  boost::json::value input;
};
struct ToolResultItem {
  std::string id;
  bool ok = true;
  std::string text;
};
struct UsageItem {
  double cost = 0, total = 0;
  std::uint64_t input_tokens = 0, output_tokens = 0;
};
struct DoneItem {
  std::string session_id;
  bool is_error = false;
  std::string result;
};
struct ErrorItem {
  std::string message;
};

using StreamItem = std::variant<SessionItem, DeltaItem, TextItem, ToolUseItem, ToolResultItem, UsageItem,
                                DoneItem, ErrorItem>;

// A delta longer than this becomes several, each cut where a character
// starts: the page reads each event's script whole before it runs it, and
// one of 3 MB held it for a twentieth of a second.
inline constexpr std::size_t kMaxDeltaBytes = 64 << 10;

// The items of one output line. `last_total_cost` is the chat program's
// running total so far; a result line reads and replaces it.
std::vector<StreamItem> parse_assistant_stream(double& last_total_cost, std::string_view line);

// The event payload of one item: {chatId, kind, ...its members}. A moved-in
// item gives its text up to the payload.
boost::json::object assistant_event_json(std::string_view chat_id, StreamItem item);

// {chatId, kind} and every member of `extra`.
boost::json::object assistant_event(std::string_view chat_id, std::string_view kind,
                                    const boost::json::object& extra = {});

}  // namespace corvella::assistant
