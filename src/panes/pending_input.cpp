/*
 * Times how long typed input has gone unanswered, keeping one steady-clock instant per pane under
 * a mutex until the mark is cleared.
 */
#include "panes/pending_input.hpp"

namespace corvella::panes {

void PendingInput::mark_input_sent(const std::string& session_id, std::string_view bytes) {
  if (bytes.empty() || bytes.front() == '\x1b') return;
  std::lock_guard lock(mu_);
  // try_emplace keeps the older instant: input at 0 s and 3 s reads as 5 s waiting at 5 s.
  marks_.try_emplace(session_id, Clock::now());
}

void PendingInput::clear_input_mark(const std::string& session_id) {
  std::lock_guard lock(mu_);
  marks_.erase(session_id);
}

std::optional<PendingInput::Clock::duration> PendingInput::input_unanswered_for(const std::string& session_id) const {
  std::lock_guard lock(mu_);
  auto it = marks_.find(session_id);
  if (it == marks_.end()) return std::nullopt;
  const auto now = Clock::now();
  return now > it->second ? now - it->second : Clock::duration::zero();
}

}  // namespace corvella::panes
