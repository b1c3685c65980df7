#include "commands/events.hpp"

#include "common/json.hpp"

namespace corvella::commands {

void EventSink::emit(std::string_view event, const boost::json::value& payload) {
  emit(event, json::to_string(payload));
}

void EventSink::emit_to(std::string_view label, std::string_view event, const boost::json::value& payload) {
  emit_to(label, event, json::to_string(payload));
}

}  // namespace corvella::commands
