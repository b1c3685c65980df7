/*
 * Turns JSON values and raw pane bytes into PageJson and passes them to the virtual emit and
 * emit_to, the only two methods a sink has to implement.
 */
#include "commands/events.hpp"

namespace corvella::commands {

void EventSink::emit(std::string_view event, const boost::json::value& payload) {
  emit(event, PageJson::of(payload));
}

void EventSink::emit_to(std::string_view label, std::string_view event, const boost::json::value& payload) {
  emit_to(label, event, PageJson::of(payload));
}

void EventSink::emit_bytes_to(std::string_view label, std::string_view event, std::string_view session_id,
                              std::string_view bytes) {
  emit_to(label, event, PageJson::bytes(session_id, bytes));
}

}  // namespace corvella::commands
