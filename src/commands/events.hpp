#pragma once
// How backend code pushes events to the windows' pages. The window shell
// implements it; tests use a recording fake. Emitting is thread-safe and
// keeps the order of events per window; it never drops an event.

#include "commands/page_json.hpp"

#include <boost/json/value.hpp>

#include <string>
#include <string_view>

namespace corvella::commands {

class EventSink {
 public:
  virtual ~EventSink() = default;
  // To every window.
  virtual void emit(std::string_view event, PageJson payload) = 0;
  // To the window with `label` only; nothing when there is none.
  virtual void emit_to(std::string_view label, std::string_view event, PageJson payload) = 0;

  void emit(std::string_view event, const boost::json::value& payload);
  void emit_to(std::string_view label, std::string_view event, const boost::json::value& payload);

  // A pane's raw output to the window `label`: the payload is
  // {"sessionId": session_id, "b64": base64 of bytes}. A sink that can
  // carry bytes as they are overrides this and spares the base64; this
  // form builds the JSON payload and sends it with emit_to.
  virtual void emit_bytes_to(std::string_view label, std::string_view event, std::string_view session_id,
                             std::string_view bytes);
};

}  // namespace corvella::commands
