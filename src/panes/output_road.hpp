#pragma once
// The one road by which every pane's output and end reach the page, for
// every kind of pane: "ssh-data" and "ssh-closed" to the main window, with
// the pending-input marks, session logs and output tails fed on the way.

#include "panes/pane_tails.hpp"
#include "panes/pending_input.hpp"
#include "panes/session_log.hpp"

#include <memory>
#include <string>
#include <string_view>

namespace corvella::commands {
class EventSink;
}

namespace corvella::panes {

inline constexpr std::string_view kPaneWindow = "main";
inline constexpr std::string_view kEventData = "ssh-data";
inline constexpr std::string_view kEventClosed = "ssh-closed";

namespace reason {
inline constexpr std::string_view kEof = "eof";
inline constexpr std::string_view kClosed = "closed";
inline constexpr std::string_view kDisconnected = "disconnected";
}  // namespace reason

class OutputRoad {
 public:
  OutputRoad(commands::EventSink& sink, std::shared_ptr<PendingInput> pending, std::shared_ptr<PaneTails> tails,
             std::shared_ptr<SessionLogs> logs);

  // Producers call these from their own threads, in order per pane.
  void emit_pane_output(const std::string& session_id, std::string_view bytes);
  void emit_pane_closed(const std::string& session_id, std::string_view reason);

  PendingInput& pending() { return *pending_; }
  PaneTails& tails() { return *tails_; }
  SessionLogs& logs() { return *logs_; }

 private:
  commands::EventSink& sink_;
  std::shared_ptr<PendingInput> pending_;
  std::shared_ptr<PaneTails> tails_;
  std::shared_ptr<SessionLogs> logs_;
};

}  // namespace corvella::panes
