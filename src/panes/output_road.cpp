/*
 * Feeds each piece of pane output to the session's log (as plain text) and its tail (as raw bytes)
 * before sending it to the page, and at the pane's end drops that state before announcing it.
 */
#include "panes/output_road.hpp"

#include "commands/events.hpp"
#include "panes/output_batching.hpp"
#include "panes/strip_ansi.hpp"

namespace corvella::panes {

OutputRoad::OutputRoad(commands::EventSink& sink, std::shared_ptr<PendingInput> pending,
                       std::shared_ptr<PaneTails> tails, std::shared_ptr<SessionLogs> logs)
    : sink_(sink), pending_(std::move(pending)), tails_(std::move(tails)), logs_(std::move(logs)) {}

void OutputRoad::emit_pane_output(const std::string& session_id, std::string_view bytes) {
  pending_->clear_input_mark(session_id);
  if (auto log = logs_->writer(session_id)) {
    const std::string plain = strip_ansi(bytes);
    if (!plain.empty()) log->append(plain);
  }
  tails_->append(session_id, bytes);

  // However its producer batched it, the page gets it in deliveries it
  // keeps cheaply (see kPageChunkBytes).
  do {
    // 150000 bytes go out as 65536, 65536 and 18928. The test comes after the send, so an empty
    // batch still makes one empty delivery.
    const std::string_view piece = bytes.substr(0, kPageChunkBytes);
    sink_.emit_bytes_to(kPaneWindow, kEventData, session_id, piece);
    bytes.remove_prefix(piece.size());
  } while (!bytes.empty());
}

void OutputRoad::emit_pane_closed(const std::string& session_id, std::string_view reason) {
  pending_->clear_input_mark(session_id);
  logs_->close_session_log(session_id);
  tails_->remove(session_id);
  // Sent last, so a page that reacts to it finds the log closed and the tail gone.
  sink_.emit_to(kPaneWindow, kEventClosed, boost::json::value{{"sessionId", session_id}, {"reason", reason}});
}

}  // namespace corvella::panes
