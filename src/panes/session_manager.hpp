#pragma once
// The table of live panes, whatever their kind: each pane's input sender and
// flow-control record under its session id, plus the ids whose output ended
// before they were registered.

#include "panes/pane_flow.hpp"
#include "panes/pane_input.hpp"

#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace corvella::panes {

class PendingInput;

inline constexpr std::string_view kNoSuchSession = "no such session";
inline constexpr std::string_view kSessionClosed = "session closed";

class SessionManager {
 public:
  // How many ended-before-registration ids are remembered.
  static constexpr std::size_t kEndedLimit = 256;

  // `pending` records typed input that awaits an answer; it may be null
  // where nothing reads the marks.
  explicit SessionManager(std::shared_ptr<PendingInput> pending = nullptr);

  // Makes a pane live, unless its output already ended (then the pane is
  // dropped, which ends its writer when this was its last sender).
  void register_pane(const std::string& session_id, PaneInputSender sender, std::shared_ptr<PaneFlow> flow);
  // Called by a pane's producer when its output has ended.
  void forget_pane(const std::string& session_id);
  // Types `bytes` into the pane: "no such session" or "session closed".
  std::expected<void, std::string> send_input(const std::string& session_id, std::string bytes);
  std::set<std::string> pane_ids() const;

  // The front-end's four pane operations.
  void ack(const std::string& session_id, std::uint64_t bytes);
  std::expected<void, std::string> resize(const std::string& session_id, std::uint32_t cols, std::uint32_t rows);
  void disconnect(const std::string& session_id);

  bool is_live(const std::string& session_id) const;

  // The program ends, its pool joined: every pane's input sender is let
  // go, without a Close (no shell is ended), so that the doorbells of the
  // panes' input tasks ring while the pool's services still exist; a task
  // itself may hold this manager until the pool's end frees it.
  void release_inputs();

 private:
  mutable std::mutex mu_;
  std::shared_ptr<PendingInput> pending_;
  std::unordered_map<std::string, PaneInputSender> inputs_;
  std::unordered_map<std::string, std::shared_ptr<PaneFlow>> flows_;
  std::unordered_set<std::string> ended_;
  std::deque<std::string> ended_order_;
};

}  // namespace corvella::panes
