#include "commands/events.hpp"

#include "common/base64.hpp"
#include "common/json.hpp"

namespace corvella::commands {

void EventSink::emit(std::string_view event, const boost::json::value& payload) {
  emit(event, json::to_string(payload));
}

void EventSink::emit_to(std::string_view label, std::string_view event, const boost::json::value& payload) {
  emit_to(label, event, json::to_string(payload));
}

void EventSink::emit_bytes_to(std::string_view label, std::string_view event, std::string_view session_id,
                              std::string_view bytes) {
  emit_to(label, event, bytes_payload(session_id, bytes));
}

std::string bytes_payload(std::string_view session_id, std::string_view bytes) {
  // Written by hand: for a flood this is the hot path, and the base64 text
  // needs no escaping.
  std::string payload;
  payload.reserve(session_id.size() + (bytes.size() + 2) / 3 * 4 + 32);
  payload.append("{\"sessionId\":");
  json::write_string(payload, session_id);
  payload.append(",\"b64\":\"");
  base64::encode_append(payload, bytes);
  payload.append("\"}");
  return payload;
}

}  // namespace corvella::commands
