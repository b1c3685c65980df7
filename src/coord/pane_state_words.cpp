/*
 * Turns a pane's state word into wording for a sentence. An empty state reads "unknown", and a
 * word without its own phrase, such as "idle", passes through unchanged.
 */
#include "coord/pane_state_words.hpp"

namespace corvella::coord {

std::string describe_pane_state(std::string_view state) {
  if (state.empty()) return "unknown";
  if (state == "waiting") return "waiting on a question (a person has to answer it)";
  if (state == "done") return "done with an earlier turn";
  if (state == "stalled") return "stalled (working, but silent for minutes)";
  if (state == "offline") return "offline (its PC is not connected right now)";
  return std::string(state);
}

}  // namespace corvella::coord
