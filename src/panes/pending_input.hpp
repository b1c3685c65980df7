#pragma once
// Panes that were typed into and have not answered yet: the instant of the
// first input since the pane's last output.

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace corvella::panes {

class PendingInput {
 public:
  using Clock = std::chrono::steady_clock;

  // Marks the pane unless `bytes` is empty or starts with ESC (keys such as
  // arrows expect no answer); an existing mark stays.
  void mark_input_sent(const std::string& session_id, std::string_view bytes);
  void clear_input_mark(const std::string& session_id);
  // How long the first unanswered input has waited; nothing without a mark.
  std::optional<Clock::duration> input_unanswered_for(const std::string& session_id) const;

 private:
  mutable std::mutex mu_;
  std::unordered_map<std::string, Clock::time_point> marks_;
};

}  // namespace corvella::panes
