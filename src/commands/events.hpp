#pragma once
// How backend code pushes events to the windows' pages. The window shell
// implements it; tests use a recording fake. Emitting is thread-safe and
// keeps the order of events per window; it never drops an event.

#include <boost/json/value.hpp>

#include <string>
#include <string_view>

namespace corvella::commands {

class EventSink {
 public:
  virtual ~EventSink() = default;
  // To every window.
  virtual void emit(std::string_view event, std::string payload_json) = 0;
  // To the window with `label` only; nothing when there is none.
  virtual void emit_to(std::string_view label, std::string_view event, std::string payload_json) = 0;

  void emit(std::string_view event, const boost::json::value& payload);
  void emit_to(std::string_view label, std::string_view event, const boost::json::value& payload);
};

}  // namespace corvella::commands
